// Clocks that tests set by hand, for code that takes an observability::Clock.
#pragma once

#include <chrono>
#include <ctime>

#include "service/observability/clock.h"

namespace observability {

struct FakeClock {
  std::chrono::steady_clock::time_point mono{std::chrono::minutes(100)};
  std::chrono::system_clock::time_point wall = Local(2024, 3, 5, 7, 8, 9);

  // Readings follow later changes of `mono` and `wall`.
  Clock clock() {
    return Clock{[this] { return mono; }, [this] { return wall; }};
  }

  // A moment given in local time.
  static std::chrono::system_clock::time_point Local(int year, int month, int day, int hour,
                                                     int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }
};

}  // namespace observability
