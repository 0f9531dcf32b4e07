// What the minute statistics read: a named source of call durations and
// drops that hands over what it collected and starts afresh. The envelope's
// call statistics implement it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace observability {

// What one minute collected.
struct MinuteSample {
  std::vector<std::chrono::nanoseconds> durations;
  int64_t drops = 0;
};

class StatsSource {
 public:
  virtual ~StatsSource() = default;
  // The name the report carries.
  virtual std::string name() const = 0;
  // Everything collected since the previous call, which starts afresh.
  virtual MinuteSample TakeAndReset() = 0;
};

}  // namespace observability
