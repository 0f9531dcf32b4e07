// An injectable pair of clocks: a monotonic one for measuring spans of time and
// a wall clock for the time of day shown to operators. Empty members mean the
// real clocks, so a default Clock costs one branch per reading.
#pragma once

#include <chrono>
#include <functional>

namespace observability {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> mono;
  std::function<std::chrono::system_clock::time_point()> wall;

  std::chrono::steady_clock::time_point Mono() const {
    return mono ? mono() : std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point Wall() const {
    return wall ? wall() : std::chrono::system_clock::now();
  }
};

}  // namespace observability
