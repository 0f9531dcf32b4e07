/*
 * Checks DeadlineAfter over remaining times from far in the past to the largest value, with a
 * table of cases that each expect either an offset from now or no deadline at all.
 */
#include "service/envelope/call_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace envelope {
namespace {

using Clock = common::Context::Clock;
using namespace std::chrono_literals;

gpr_timespec Left(int64_t seconds, int32_t nanos = 0) {
  gpr_timespec t;
  t.tv_sec = seconds;
  t.tv_nsec = nanos;
  t.clock_type = GPR_TIMESPAN;
  return t;
}

TEST(CallContextTest, DeadlinesFromTheRemainingTime) {
  // The same 365-day year as the limit in DeadlineAfter, so 99 years falls just inside it. 300
  // years is about 9.46e18 ns, more than the 9.22e18 a signed 64-bit count can hold.
  constexpr int64_t kYear = 365 * 24 * 3600;
  struct Case {
    const char* what;
    gpr_timespec left;
    bool has_deadline;
    Clock::duration from_now;  // when it has one
  } cases[] = {
      {"a few seconds", Left(5, 500000000), true, 5500ms},
      {"none left", Left(0), true, 0s},
      {"passed long ago", Left(std::numeric_limits<int64_t>::min() / 2, 1), true, 0s},
      {"99 years", Left(99 * kYear), true, std::chrono::seconds(99 * kYear)},
      {"past the range of a nanosecond count", Left(300 * kYear), false, {}},
      {"longest a caller can send", Left(99999999LL * 3600), false, {}},
      {"largest value", Left(std::numeric_limits<int64_t>::max(), 999999999), false, {}},
  };
  for (const Case& c : cases) {
    // DeadlineAfter reads the clock itself, so its reading lies between these two and the result
    // is checked against both, without a tolerance.
    Clock::time_point before = Clock::now();
    Clock::time_point d = DeadlineAfter(c.left);
    Clock::time_point after = Clock::now();
    if (!c.has_deadline) {
      EXPECT_EQ(d, Clock::time_point::max()) << c.what;
      continue;
    }
    EXPECT_GE(d, before + c.from_now) << c.what;
    EXPECT_LE(d, after + c.from_now) << c.what;
  }
}

}  // namespace
}  // namespace envelope
