/*
 * Checks timestamp layouts and duration texts against fixed strings. Two hand-built moments drive
 * the layout cases: the reference moment, which must give a layout back unchanged, and a 2024
 * morning, which must change every element. The duration cases compare with literals and with
 * floating-point formatting. The last two tests depend on the order of their calls, since each
 * AppendTo may reuse the text kept by the one before on the same thread.
 */
#include "service/logging/time_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "service/logging/duration.h"

namespace logging {
namespace {

// Leaves nanos unset, and the layouts used with it expect zeros in their fractions. yearday counts
// from 1, so January 2 is 2.
LocalTime Reference() {
  LocalTime t;
  t.year = 2006, t.month = 1, t.day = 2, t.hour = 15, t.minute = 4, t.second = 5;
  t.weekday = 1, t.yearday = 2, t.offset = -7 * 3600;
  std::snprintf(t.zone, sizeof t.zone, "MST");
  return t;
}

// Day 65 is 31 + 29 + 5, as 2024 is a leap year.
LocalTime Morning() {  // Tuesday 2024-03-05 09:07:09.120 CST (+08:00)
  LocalTime t;
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 9, t.minute = 7, t.second = 9;
  t.nanos = 120000000, t.weekday = 2, t.yearday = 65, t.offset = 8 * 3600;
  std::snprintf(t.zone, sizeof t.zone, "CST");
  return t;
}

// An element mistaken for literal text would pass here as well, because both print the same;
// OtherMoments covers that with a moment whose values differ.
TEST(TimeLayoutTest, ReferenceMomentWritesEveryLayoutAsItself) {
  for (const char* layout :
       {"2006-01-02T15:04:05.000-07:00", "Mon Jan 2 15:04:05 MST 2006", "Monday, 02-Jan-06",
        "January 2, 2006 3:04:05 PM -0700", "06/1/2 03:4:5 pm -07:00", "-07 -070000 -07:00:00",
        "002", "15:04:05,000000"}) {
    EXPECT_EQ(TimeLayout(layout).Format(Reference()), layout) << layout;
  }
}

// Zeros in a fraction fix its width while nines trim it: 120 ms is .120 under .000 but .12 under
// .999. "_2" pads the day with a space and "__2" the day of the year to three places, yet "_2006"
// is an underscore followed by the year.
TEST(TimeLayoutTest, OtherMoments) {
  struct Case {
    const char* layout;
    const char* want;
  } cases[] = {
      {"2006-01-02T15:04:05.000Z07:00", "2024-03-05T09:07:09.120+08:00"},
      {"2006-01-02 15:04:05.999", "2024-03-05 09:07:09.12"},
      {"15:04:05.999999999", "09:07:09.12"},
      {"3:4:5 PM pm", "9:7:9 AM am"},
      {"Jan January Mon Monday _2 2 02", "Mar March Tue Tuesday  5 5 05"},
      {"06 002 __2", "24 065  65"},
      {"Z0700 Z07:00 Z07", "+0800 +08:00 +08"},
      {"-0700|-07|-07:00|Z07:00|MST", "+0800|+08|+08:00|+08:00|CST"},
      {"literal 2006x", "literal 2024x"},
      {"_2006", "_2024"},
      {"Janet", "Janet"},  // "Jan" followed by a lower-case letter is text
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLayout(c.layout).Format(Morning()), c.want) << c.layout;
}

// Only the Z elements shorten a zero offset to "Z"; "-0700" writes +0000. The western offset is
// -12600 s, or -03:30, and with an empty zone name the MST element falls back to the numeric form
// -0330.
TEST(TimeLayoutTest, UtcAndNegativeZones) {
  LocalTime utc = Morning();
  utc.offset = 0;
  std::snprintf(utc.zone, sizeof utc.zone, "UTC");
  EXPECT_EQ(DefaultTimeLayout().Format(utc), "2024-03-05T09:07:09.120Z");
  EXPECT_EQ(TimeLayout("Z0700 -0700").Format(utc), "Z +0000");
  LocalTime west = Morning();
  west.offset = -(3 * 3600 + 30 * 60);
  west.zone[0] = '\0';
  EXPECT_EQ(TimeLayout("Z07:00 -0700 MST").Format(west), "-03:30 -0330 -0330");
  EXPECT_EQ(FormatDate(west), "2024-03-05");
  EXPECT_EQ(FormatRfc3339(Morning()), "2024-03-05T09:07:09+08:00");
}

// Once a larger unit appears, the smaller ones stay even at zero, as in 2h0m0s. 3723.004 s splits
// into 3600 + 120 + 3.004, giving 1h2m3.004s.
TEST(DurationTest, ShortHumanForm) {
  using std::chrono::nanoseconds;
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {500, "500ns"},
      {1500, "1.5\xC2\xB5s"},
      {1234000, "1.234ms"},
      {1000000, "1ms"},
      {5500000000, "5.5s"},
      {90000000000, "1m30s"},
      {7200000000000, "2h0m0s"},
      {3723004000000, "1h2m3.004s"},
      {-1500000, "-1.5ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  EXPECT_EQ(FormatMillis(nanoseconds(12345678)), "12.3ms");
  EXPECT_EQ(FormatMillis(nanoseconds(0)), "0.0ms");
  EXPECT_EQ(FormatMillis(nanoseconds(1500000000)), "1500.0ms");
}

// Milliseconds with one decimal agree with formatting the double, also at
// halves, for negative values and far beyond a day.
TEST(DurationTest, MillisAgreeWithDoubleFormatting) {
  // 50000, 150000 and 250000 ns are 0.05, 0.15 and 0.25 ms, halves at one decimal. Only 0.25 is an
  // exact tie in binary, so integer rounding alone would not match the double everywhere.
  std::vector<int64_t> values = {
      0,         1,        -1,       49999,    50000,           150000,
      250000,    -250000,  99999999, 12345678, 999999999999999, 1000000000000000,
      INT64_MAX, INT64_MIN};
  // A fixed seed repeats the same values on each run; it must not be zero, which the shifts and
  // xors would leave at zero.
  uint64_t x = 88172645463325252ULL;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Shifts of 4 to 43 bits spread the magnitudes and keep v below 2^60, so neither the negation
    // nor the addition below can overflow.
    int64_t v = static_cast<int64_t>(x >> (i % 40 + 4));
    values.push_back(i % 2 ? v : -v);
    // Moves v to the middle of a tenth of a millisecond: 12345678 becomes 12350000, or 12.35 ms.
    values.push_back(v - v % 100000 + 50000);
  }
  for (int64_t v : values) {
    EXPECT_EQ(FormatMillis(std::chrono::nanoseconds(v)),
              fmt::format("{:.1f}ms", static_cast<double>(v) / 1e6))
        << v;
  }
}

// The per-thread text of the last moment never leaks into another layout or
// into a moment that writes differently.
TEST(TimeLayoutTest, LastMomentIsKeptPerLayoutAndStep) {
  TimeLayout millis("15:04:05.000");
  TimeLayout nanos("15:04:05.000000000");
  LocalTime t = Morning();
  LocalTime later = t;
  later.nanos += 400;  // same millisecond
  EXPECT_EQ(millis.Format(t), "09:07:09.120");
  std::string a, b, c, d;
  millis.AppendTo(t, &a);
  // Writing through the finer layout between the two millisecond writes shows that neither takes
  // the other's text.
  nanos.AppendTo(later, &b);
  millis.AppendTo(later, &c);
  // Hour and offset move together, from 09:07 at +08:00 to 10:07 at +09:00. That is the same
  // instant, but the written hour must still change.
  later.offset += 3600;  // same clock reading, another zone
  later.hour += 1;
  nanos.AppendTo(later, &d);
  EXPECT_EQ(a, "09:07:09.120");
  EXPECT_EQ(b, "09:07:09.120000400");
  EXPECT_EQ(c, "09:07:09.120");
  EXPECT_EQ(d, "10:07:09.120000400");
  {
    TimeLayout other("2006 15:04:05.000");  // may take the address of a gone layout
    std::string e;
    other.AppendTo(t, &e);
    EXPECT_EQ(e, "2024 09:07:09.120");
  }
  TimeLayout again("15:04");
  std::string f;
  again.AppendTo(t, &f);
  EXPECT_EQ(f, "09:07");
}

// Moments in one second, then the next, written one after another through the
// per-thread text, each as a fresh write would give it: with a trimmed
// fraction (its length changes), a fraction before other elements, and two
// fractions.
TEST(TimeLayoutTest, FractionRewrittenWithinTheSecond) {
  for (const char* layout : {"2006-01-02T15:04:05.000Z07:00", "15:04:05.999 MST",
                             "05.000000 15:04 -07:00", "15:04:05.000 .999999"}) {
    TimeLayout l(layout);
    LocalTime t = Morning();
    // The steps vary the length of a trimmed fraction, from .12 to .007 for .999, and include
    // zero; the repeated last value covers an unchanged moment.
    for (int nanos : {120000000, 120500000, 7000000, 999999999, 0, 100000000, 100000000}) {
      t.nanos = nanos;
      std::string got;
      l.AppendTo(t, &got);
      EXPECT_EQ(got, l.Format(t)) << layout << " " << nanos;
    }
    // Rewriting the fraction alone would now leave the old second in the text.
    t.second += 1;
    t.nanos = 5000000;
    std::string got;
    l.AppendTo(t, &got);
    EXPECT_EQ(got, l.Format(t)) << layout;
  }
}

}  // namespace
}  // namespace logging
