// Time as the log system sees it: the wall clock, a monotonic clock counted
// from process start, and the local zone, each as the current environment
// (environment.h) gives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace logging {

using SysTime = std::chrono::system_clock::time_point;

// A moment broken down in the local zone.
struct LocalTime {
  int year = 0;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;
  int weekday = 0;     // 0 = Sunday
  int yearday = 1;     // 1..366
  int offset = 0;      // seconds east of UTC
  char zone[16] = {};  // zone abbreviation, e.g. "CST"; may be empty
  std::string_view zone_name() const { return zone; }
};

// The wall clock.
SysTime Now();
// Milliseconds since the process started.
int64_t MonoMillis();
// `t` in the local zone (cached per thread for the current second).
LocalTime ToLocal(SysTime t);

}  // namespace logging
