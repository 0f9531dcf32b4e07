#include "service/logging/time_layout.h"

#include <gtest/gtest.h>

#include "service/logging/duration.h"

namespace logging {
namespace {

LocalTime Reference() {
  LocalTime t;
  t.year = 2006, t.month = 1, t.day = 2, t.hour = 15, t.minute = 4, t.second = 5;
  t.weekday = 1, t.yearday = 2, t.offset = -7 * 3600;
  std::snprintf(t.zone, sizeof t.zone, "MST");
  return t;
}

LocalTime Morning() {  // Tuesday 2024-03-05 09:07:09.120 CST (+08:00)
  LocalTime t;
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 9, t.minute = 7, t.second = 9;
  t.nanos = 120000000, t.weekday = 2, t.yearday = 65, t.offset = 8 * 3600;
  std::snprintf(t.zone, sizeof t.zone, "CST");
  return t;
}

TEST(TimeLayoutTest, ReferenceMomentWritesEveryLayoutAsItself) {
  for (const char* layout :
       {"2006-01-02T15:04:05.000-07:00", "Mon Jan 2 15:04:05 MST 2006", "Monday, 02-Jan-06",
        "January 2, 2006 3:04:05 PM -0700", "06/1/2 03:4:5 pm -07:00", "-07 -070000 -07:00:00",
        "002", "15:04:05,000000"}) {
    EXPECT_EQ(TimeLayout(layout).Format(Reference()), layout) << layout;
  }
}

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

}  // namespace
}  // namespace logging
