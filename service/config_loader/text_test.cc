#include <gtest/gtest.h>

#include "common/text/quote.h"
#include "service/config_loader/duration.h"
#include "service/config_loader/numbers.h"

namespace config_loader {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, Texts) {
  struct Case {
    std::string in;
    int64_t ns;
  } ok[] = {
      {"0", 0},
      {"-0", 0},
      {"1s", 1'000'000'000},
      {"500ms", 500'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5h", 5'400'000'000'000},
      {"+2us", 2'000},
      {"2\xC2\xB5s", 2'000},
      {"2\xCE\xBCs", 2'000},
      {"-1.5s", -1'500'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"3ns1ms", 1'000'003},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
  };
  for (const auto& c : ok) {
    nanoseconds d{-7};
    EXPECT_TRUE(ParseDuration(c.in, &d).ok()) << c.in;
    EXPECT_EQ(d.count(), c.ns) << c.in;
  }
  for (std::string bad : {"", "5", "1", "abc", "1x", ".s", "-", "1s ", "1S",
                          "9223372036854775808ns", "3000000h", "1.5.s"}) {
    nanoseconds d;
    common::Error err = ParseDuration(bad, &d);
    EXPECT_EQ(err.text(), "time: invalid duration " + common::Quote(bad)) << bad;
  }
}

TEST(NumbersTest, IntegerTexts) {
  int64_t i = 0;
  EXPECT_TRUE(ParseInt("-9223372036854775808", &i).ok());
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_TRUE(ParseInt("+42", &i).ok());
  EXPECT_EQ(i, 42);
  EXPECT_EQ(ParseInt("1.5", &i).text(), R"(strconv.ParseInt: parsing "1.5": invalid syntax)");
  EXPECT_EQ(ParseInt("1e3", &i).text(), R"(strconv.ParseInt: parsing "1e3": invalid syntax)");
  EXPECT_EQ(ParseInt("", &i).text(), R"(strconv.ParseInt: parsing "": invalid syntax)");
  EXPECT_EQ(ParseInt("9223372036854775808", &i).text(),
            R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)");

  uint64_t u = 0;
  EXPECT_TRUE(ParseUint("18446744073709551615", &u).ok());
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(ParseUint("-1", &u).text(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  EXPECT_EQ(ParseUint("18446744073709551616", &u).text(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
}

TEST(NumbersTest, FloatTexts) {
  double f = 0;
  EXPECT_TRUE(ParseFloat("1e-400", &f).ok());
  EXPECT_EQ(f, 0);
  EXPECT_EQ(ParseFloat("1e400", &f).text(),
            R"(strconv.ParseFloat: parsing "1e400": value out of range)");
  EXPECT_EQ(ParseFloat("inf", &f).text(), R"(strconv.ParseFloat: parsing "inf": invalid syntax)");
  EXPECT_EQ(ParseFloat("-nan", &f).text(), R"(strconv.ParseFloat: parsing "-nan": invalid syntax)");

  EXPECT_EQ(FormatFloat(1e3), "1000");
  EXPECT_EQ(FormatFloat(1.0), "1");
  EXPECT_EQ(FormatFloat(0.1), "0.1");
  EXPECT_EQ(FormatFloat(-2.5), "-2.5");
  EXPECT_EQ(FormatFloat(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatFloat(1.5e-7), "0.00000015");
}

}  // namespace
}  // namespace config_loader
