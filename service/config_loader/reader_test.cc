// The three readers meet in one JSON text: these tests compare that text.
#include <gtest/gtest.h>

#include "service/config_loader/json_text.h"
#include "service/config_loader/toml_reader.h"
#include "service/config_loader/yaml_reader.h"

namespace config_loader {
namespace {

std::string YamlAsJson(const std::string& yaml) {
  Value v;
  common::Error err = ReadYaml(yaml, &v);
  return err ? "error: " + err.text() : WriteJson(v);
}

TEST(YamlReaderTest, PlainScalarsResolveTheYaml11Way) {
  struct Case {
    std::string scalar, json;
  } cases[] = {
      {"yes", "true"},
      {"Y", "true"},
      {"On", "true"},
      {"TRUE", "true"},
      {"no", "false"},
      {"n", "false"},
      {"OFF", "false"},
      {"False", "false"},
      {"~", "\"\""},
      {"null", "\"\""},
      {"NULL", "\"\""},
      {"", "\"\""},
      {"yEs", "\"yEs\""},
      {"nil", "\"nil\""},
      {"12", "12"},
      {"-7", "-7"},
      {"+7", "7"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"017", "15"},
      {"0b101", "5"},
      {"1_000", "1000"},
      {"1e3", "1000"},
      {"1.0", "1"},
      {"1.50", "1.5"},
      {".5", "0.5"},
      {"-0.25", "-0.25"},
      {"08", "8"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"99999999999999999999", "100000000000000000000"},
      {"1e400", "\"1e400\""},
      {"1.2.3", "\"1.2.3\""},
      {"0x", "\"0x\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"127.0.0.1:8080", "\"127.0.0.1:8080\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YamlAsJson("k: " + c.scalar), "{\"k\":" + c.json + "}") << c.scalar;
  }
  EXPECT_EQ(YamlAsJson("k: .inf"), "error: yaml: .inf has no decimal form");
}

TEST(YamlReaderTest, QuotedAndTaggedScalarsStayText) {
  EXPECT_EQ(YamlAsJson("a: \"true\"\nb: '12'\nc: !!str 1.0\nd: |\n  x\ne: \"\"\n"),
            R"({"a":"true","b":"12","c":"1.0","d":"x\n","e":""})");
}

TEST(YamlReaderTest, KeysBecomeTextAndLaterKeysWin) {
  EXPECT_EQ(YamlAsJson("1: a\n1.0: b\nyes: c\n~: d\nk: 1\nk: 2\n"),
            R"({"1":"b","true":"c","":"d","k":2})");
  EXPECT_EQ(YamlAsJson("? [1, 2]\n: x\n"), "error: yaml: line 1: a mapping key must be a scalar");
}

TEST(YamlReaderTest, AnchorsAliasesAndMergeKeys) {
  const std::string doc = R"(
base: &base {Host: h, Type: node}
other: &other {Type: cluster, Pass: p}
one:
  <<: *base
  Host: mine
two:
  Host: first
  <<: [*other, *base]
list: [*base]
quoted:
  "<<": *base
)";
  EXPECT_EQ(
      YamlAsJson(doc),
      R"({"base":{"Host":"h","Type":"node"},"other":{"Type":"cluster","Pass":"p"},)"
      R"("one":{"Host":"mine","Type":"node"},"two":{"Host":"first","Type":"cluster","Pass":"p"},)"
      R"("list":[{"Host":"h","Type":"node"}],"quoted":{"<<":{"Host":"h","Type":"node"}}})");
  EXPECT_EQ(YamlAsJson("a:\n  <<: 5\n"),
            "error: yaml: line 2: map merge requires map or sequence of maps as the value");
}

TEST(YamlReaderTest, DocumentsThatAreNotMappings) {
  EXPECT_EQ(YamlAsJson(""), "{}");
  EXPECT_EQ(YamlAsJson("# only a comment\n"), "{}");
  EXPECT_EQ(YamlAsJson("- a\n- 1\n"), R"(["a",1])");
  EXPECT_EQ(YamlAsJson("plain"), R"("plain")");
}

TEST(YamlReaderTest, RefusesBrokenAndSelfReferringDocuments) {
  EXPECT_EQ(YamlAsJson("a: [1,\n b: c"),
            "error: yaml-cpp: error at line 2, column 1: end of sequence flow not found");
  std::string err = YamlAsJson("a: &x [*x]");
  EXPECT_EQ(err.rfind("error: yaml: nesting deeper than", 0), 0u) << err;
}

TEST(TomlReaderTest, TablesArraysAndNumbers) {
  Value v;
  ASSERT_TRUE(ReadToml(R"(
Name = "n"
Sampler = 1.0
Big = 1e3
Hex = 0x1F
On = true
When = 1979-05-27T07:32:00Z
[Mysql]
DataSource = "u:p@tcp(h)/d"
[[CacheRedis]]
Host = "a"
[[CacheRedis]]
Host = "b"
)",
                       &v)
                  .ok());
  // Tables come out in key order.
  EXPECT_EQ(
      WriteJson(v),
      R"({"Big":1000,"CacheRedis":[{"Host":"a"},{"Host":"b"}],"Hex":31,"Mysql":{"DataSource":"u:p@tcp(h)/d"},)"
      R"("Name":"n","On":true,"Sampler":1,"When":"1979-05-27T07:32:00Z"})");
  EXPECT_EQ(
      ReadToml("a = \n", &v).text(),
      "toml: line 1, column 5: Error while parsing key-value pair: expected value, saw '\\n'");
  EXPECT_EQ(ReadToml("a = inf\n", &v).text(), "toml: inf has no decimal form");
}

TEST(JsonTextTest, NumbersKeepTheirTextAndLaterKeysWin) {
  Value v;
  ASSERT_TRUE(ReadJson(R"({"a": 1.0, "b": 1e3, "c": -0.50, "d": 18446744073709551616, "e": -12,
                           "a": 2.50, "s": "x\"\u00e9", "n": null, "l": [true, false, {}]})",
                       &v)
                  .ok());
  EXPECT_EQ(WriteJson(v), R"({"a":2.50,"b":1e3,"c":-0.50,"d":18446744073709551616,"e":-12,)"
                          R"("s":"x\"é","n":null,"l":[true,false,{}]})");
}

TEST(JsonTextTest, SyntaxErrorsNameThePlaceNotTheText) {
  Value v;
  common::Error err = ReadJson("{\"Pass\": \"secret", &v);
  EXPECT_EQ(err.text(),
            "parse error at line 1, column 17: syntax error while parsing value - invalid string: "
            "missing closing quote");
  err = ReadJson(std::string(kMaxDepth + 1, '['), &v);
  EXPECT_EQ(err.text(), "nesting deeper than 512 levels");
  EXPECT_FALSE(ReadJson("{} x", &v).ok());
}

}  // namespace
}  // namespace config_loader
