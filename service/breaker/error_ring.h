// The last 5 failure texts of a breaker, each stamped with the local time of
// day ("hh:mm:ss <text>"). Thread-safe; its own lock.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "common/sync/mutex.h"

namespace breaker {

class ErrorRing {
 public:
  static constexpr int kSize = 5;

  void Add(std::chrono::system_clock::time_point when, const std::string& text);
  // Newest first, joined by line feeds.
  std::string Text() const;

 private:
  mutable common::Mutex mu_;
  std::array<std::string, kSize> ring_ ABSL_GUARDED_BY(mu_);
  int next_ ABSL_GUARDED_BY(mu_) = 0;   // slot of the next entry
  int count_ ABSL_GUARDED_BY(mu_) = 0;  // entries held, at most kSize
};

}  // namespace breaker
