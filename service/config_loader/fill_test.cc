// The filling rules on a small record with the kinds and widths the service's
// own configuration does not use.
#include "service/config_loader/fill.h"

#include <gtest/gtest.h>

#include "service/config_loader/json_text.h"

namespace config_loader {
namespace {

// Host is required and Small optional in the description below, so one record covers both an unset
// error and the 8-bit limits.
struct Inner {
  std::string Host;
  int8_t Small = 0;
};

// Members start with non-empty values where possible, so a test can tell a key that was cleared or
// defaulted from one that was not touched.
struct Toy {
  int32_t I32 = 9;
  uint16_t U16 = 9;
  float F32 = 9;
  double Ratio = 9;
  int64_t Level = 9;
  bool Flag = true;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Headers{{"stale", "x"}};
  std::vector<Inner> Nodes;
  Inner Main;
  std::chrono::nanoseconds Wait{9};
};

GroupOf<Toy> ToyDescription() {
  GroupOf<Inner> inner;
  inner.Field("Host", &Inner::Host).Field("Small", &Inner::Small, Props().Optional());
  GroupOf<Toy> g;
  g.Field("I32", &Toy::I32, Props().Optional())
      .Field("U16", &Toy::U16, Props().Optional())
      .Field("F32", &Toy::F32, Props().Optional())
      .Field("Ratio", &Toy::Ratio, Props().Optional().Range(0, 1))
      .Field("Level", &Toy::Level, Props().Default("1").Options({"1", "2", "3"}))
      .Field("Flag", &Toy::Flag, Props().Default("false"))
      .Field("Tags", &Toy::Tags, Props().Default(R"(["a","b"])"))
      .Field("Headers", &Toy::Headers, Props().Optional())
      .GroupList("Nodes", &Toy::Nodes, inner, Props().Optional())
      .Group("Main", &Toy::Main, inner)
      .Field("Wait", &Toy::Wait, Props().Optional());
  return g;
}

// Goes from ReadJson straight to Fill without LoadFile, so refusals are compared without the echo
// of the JSON text that LoadFile adds to its errors.
common::Error FillJson(const std::string& json, Toy* toy) {
  Value v;
  if (common::Error err = ReadJson(json, &v)) return err;
  return Fill(ToyDescription().group(), v, toy);
}

TEST(FillTest, DefaultsAndEmptyValues) {
  Toy toy;
  // MAIN and host show matching without letter case, and the unknown key shows that names outside
  // the description are ignored.
  ASSERT_EQ(FillJson(R"({"MAIN": {"host": "h"}, "unknown": [1]})", &toy).text(), "");
  // The members started at 9, so zero proves that absent optional keys are cleared, not left
  // alone.
  EXPECT_EQ(toy.I32, 0);
  EXPECT_EQ(toy.U16, 0);
  EXPECT_EQ(toy.F32, 0);
  EXPECT_EQ(toy.Ratio, 0);
  // Level and Flag have defaults, which win over both the initial value and the empty one.
  EXPECT_EQ(toy.Level, 1);
  EXPECT_FALSE(toy.Flag);
  EXPECT_EQ(toy.Tags, (std::vector<std::string>{"a", "b"}));
  // The stale entry must be gone: an absent optional map is emptied.
  EXPECT_TRUE(toy.Headers.empty());
  EXPECT_EQ(toy.Wait.count(), 0);
  EXPECT_EQ(toy.Main.Host, "h");
}

// Accepted values at the edges of their widths, with lists, maps and nested records in one file.
TEST(FillTest, Values) {
  Toy toy;
  // Tags arrives as a string holding JSON, with a null item, while Nodes is a real array with a
  // null element.
  ASSERT_EQ(FillJson(R"({"Main": {"Host": "h", "Small": -128}, "I32": -2147483648, "U16": 65535,
      "F32": 3.4e38, "Ratio": 1, "Level": 3, "Flag": true, "Tags": "[\"x\", null]",
      "Headers": {"X-A": "1", "x-a": "2"}, "Nodes": [null, {"host": "n"}], "Wait": "1m30s"})",
                     &toy)
                .text(),
            "");
  EXPECT_EQ(toy.Main.Small, -128);
  EXPECT_EQ(toy.I32, INT32_MIN);
  EXPECT_EQ(toy.U16, 65535);
  // 3.4e38 lies just below FLT_MAX, and the comparison allows for rounding to float.
  EXPECT_FLOAT_EQ(toy.F32, 3.4e38f);
  EXPECT_EQ(toy.Ratio, 1);
  EXPECT_EQ(toy.Level, 3);
  EXPECT_TRUE(toy.Flag);
  EXPECT_EQ(toy.Tags, (std::vector<std::string>{"x", ""}));
  // Two names that differ in case stay separate, because map entries are data and not described
  // keys.
  EXPECT_EQ(toy.Headers, (std::map<std::string, std::string>{{"X-A", "1"}, {"x-a", "2"}}));
  ASSERT_EQ(toy.Nodes.size(), 2u);
  // The null element still takes its place in the list, with its fields cleared.
  EXPECT_EQ(toy.Nodes[0].Host, "");
  EXPECT_EQ(toy.Nodes[1].Host, "n");
  // One minute and thirty seconds make 90 seconds.
  EXPECT_EQ(toy.Wait, std::chrono::seconds(90));
}

// Compares whole error texts, so a change of wording or of the order of checks shows up here. The
// width cases go one step past the limit, such as 128 for int8 and 65536 for uint16.
TEST(FillTest, Refusals) {
  // Supplies the required group, so a case that starts with it fails for the member it adds.
  const std::string main = R"("Main": {"Host": "h"})";
  struct Case {
    std::string members, want;
  } cases[] = {
      {"", R"("Main" is not set)"},
      {R"("Main": null)", R"(field "Main" mustn't be nil)"},
      {R"("Main": {})", R"(field "Main.Host" is not set)"},
      {R"("Main": {"Host": "h", "Small": 128})", R"(parsing "128" as int8: value out of range)"},
      {main + R"(, "I32": 2147483648)", R"(parsing "2147483648" as int32: value out of range)"},
      {main + R"(, "I32": -2147483649)", R"(parsing "-2147483649" as int32: value out of range)"},
      {main + R"(, "I32": 1.0)", R"(strconv.ParseInt: parsing "1.0": invalid syntax)"},
      {main + R"(, "U16": 65536)", R"(parsing "65536" as uint16: value out of range)"},
      {main + R"(, "U16": -1)", R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {main + R"(, "F32": 3.5e38)", R"(parsing "3.5e38" as float32: value out of range)"},
      {main + R"(, "Ratio": 1.01)", "wrong number range setting"},
      {main + R"(, "Ratio": -1e-9)", "wrong number range setting"},
      {main + R"(, "Ratio": "0.5")", R"(type mismatch for field "ratio")"},
      {main + R"(, "Level": 4)", R"(error: value "4" is not defined in options "[1 2 3]")"},
      {main + R"(, "Level": 2.0)", R"(error: value "2.0" is not defined in options "[1 2 3]")"},
      {main + R"(, "Flag": "true")", R"(type mismatch for field "flag")"},
      {main + R"(, "Flag": 1)", R"(type mismatch for field "flag", expect "bool", actual "bool")"},
      {main + R"(, "Flag": null)", R"(field "flag" mustn't be nil)"},
      {main + R"(, "Tags": [1])",
       R"(type mismatch for field "tags[0]", expect "string", actual "string")"},
      {main + R"(, "Tags": [true])", R"(type mismatch for field "tags[0]")"},
      {main + R"(, "Tags": "nope")", R"(type mismatch for field "tags")"},
      {main + R"(, "Tags": {})", R"(type mismatch for field "tags")"},
      {main + R"(, "Headers": {"a": 1})", R"(type mismatch for field "headers")"},
      {main + R"(, "Headers": "[]")", R"(type mismatch for field "headers")"},
      {main + R"(, "Nodes": [{}])", R"(field "nodes[0].Host" is not set)"},
      {main + R"(, "Nodes": ["x"])", R"(type mismatch for field "nodes[0]")"},
      {main + R"(, "Nodes": {})", R"(type mismatch for field "nodes")"},
      {main + R"(, "Wait": 5)", R"(type mismatch for field "wait")"},
      {main + R"(, "Wait": "5")", R"(time: invalid duration "5")"},
  };
  for (const auto& c : cases) {
    // A fresh record per case, since a refused file may leave earlier keys written.
    Toy toy;
    EXPECT_EQ(FillJson("{" + c.members + "}", &toy).text(), c.want) << c.members;
  }
}

// A record that states its own defaults, one with its unit in the type.
struct Timed {
  // A milliseconds member is handled as an integer key, its unit fixed by the type; nanoseconds
  // members are read from duration texts.
  std::chrono::milliseconds Timeout{2000};
  std::chrono::nanoseconds Ping = std::chrono::seconds(1);
  std::chrono::nanoseconds Slow = std::chrono::milliseconds(500);
  // The extra nanosecond catches a default that is rounded to a larger unit on its way through
  // text.
  std::chrono::nanoseconds Odd = std::chrono::seconds(90) + std::chrono::nanoseconds(1);
  int64_t Count = 7;
  bool On = true;
  std::string Mode = "pro";
};

common::Error FillTimed(const std::string& json, Timed* out) {
  // The defaults are read from a freshly built record, so the member initializers remain their
  // single source.
  const Timed d;
  GroupOf<Timed> g;
  g.Field("Timeout", &Timed::Timeout, Props().DefaultOf(d.Timeout))
      .Field("Ping", &Timed::Ping, Props().DefaultOf(d.Ping))
      .Field("Slow", &Timed::Slow, Props().DefaultOf(d.Slow))
      .Field("Odd", &Timed::Odd, Props().DefaultOf(d.Odd))
      .Field("Count", &Timed::Count, Props().DefaultOf(d.Count))
      .Field("On", &Timed::On, Props().DefaultOf(d.On))
      .Field("Mode", &Timed::Mode, Props().DefaultOf(d.Mode));
  Value v;
  if (common::Error err = ReadJson(json, &v)) return err;
  return Fill(g.group(), v, out);
}

TEST(FillTest, MillisecondsAndDefaultsOfTheRecord) {
  // The members are moved away from their defaults first; otherwise a Fill that wrote nothing
  // would pass.
  Timed t;
  t.Timeout = std::chrono::milliseconds(1);
  t.Ping = t.Slow = t.Odd = {};
  t.Count = 0;
  t.On = false;
  t.Mode.clear();
  ASSERT_EQ(FillTimed("{}", &t).text(), "");
  EXPECT_EQ(t.Timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(t.Ping, std::chrono::seconds(1));
  EXPECT_EQ(t.Slow, std::chrono::milliseconds(500));
  EXPECT_EQ(t.Odd, std::chrono::seconds(90) + std::chrono::nanoseconds(1));
  EXPECT_EQ(t.Count, 7);
  EXPECT_TRUE(t.On);
  EXPECT_EQ(t.Mode, "pro");

  // A milliseconds member is written as a whole number, as an int64 member is.
  ASSERT_EQ(FillTimed(R"({"Timeout": 0})", &t).text(), "");
  EXPECT_EQ(t.Timeout, std::chrono::milliseconds(0));
  // The kind is tested before the number is parsed, so a text gives a mismatch while 1.5 gets as
  // far as the integer parser and fails there.
  EXPECT_EQ(FillTimed(R"({"Timeout": "5ms"})", &t).text(), R"(type mismatch for field "timeout")");
  EXPECT_EQ(FillTimed(R"({"Timeout": 1.5})", &t).text(),
            R"(strconv.ParseInt: parsing "1.5": invalid syntax)");
}

}  // namespace
}  // namespace config_loader
