/*
 * Checks the path from JSON text to values and on to their printed form, along with the truncation
 * of doubles to integers. The Decode helper serves tests whose text must be valid, while the
 * failure and budget tests call DecodeJson themselves to look at the error. Expected results are
 * written out as literals, chosen mostly at the edges: rounding, nesting depth, value budget,
 * switch to exponent form and integer limits.
 */
#include "cmd/action/rpc/internal/logic/jsonvalue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cmd/action/rpc/internal/logic/debugtext.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "common/err/testing/error_matchers.h"

namespace logic {
namespace {

using common::testing::ErrorText;
using common::testing::HasStatus;
using common::testing::IsOk;
using ::testing::Not;

// 1048576 values, far more than the texts decoded with it contain, so the budget cannot be what
// makes them fail.
constexpr std::size_t kAnyValues = 1 << 20;

// A failed decode is recorded as a test failure but still returns a null value, so a caller that
// then dereferences object() or number() would follow a null pointer.
JsonValue Decode(const std::string& text) {
  JsonValue v;
  common::Error err = DecodeJson(text, kAnyValues, &v);
  EXPECT_TRUE(err.ok()) << text << ": " << err.text();
  return v;
}

TEST(DecodeJsonTest, EveryNumberIsADouble) {
  for (const char* text :
       {R"({"code":200})", R"({"code":200.0})", R"({"code":2e2})", R"({"code":2.0E+2})"}) {
    JsonValue v = Decode(text);
    const JsonValue* code = Member(*v.object(), "code");
    ASSERT_NE(code, nullptr) << text;
    ASSERT_NE(code->number(), nullptr) << text;
    EXPECT_EQ(*code->number(), 200.0) << text;
  }
  // Integers beyond 2^53 arrive rounded; beyond 64 bits they still decode.
  EXPECT_EQ(*Decode("9007199254740993").number(), 9007199254740992.0);
  // This is -(2^64 + 1), too large for a 64-bit integer; the nearest double is -2^64.
  EXPECT_EQ(*Decode("-18446744073709551617").number(), -18446744073709551616.0);
}

TEST(DecodeJsonTest, MemberKindsNullAndRepeatedNames) {
  JsonValue v = Decode(R"( {"s":"200","n":null,"b":true,"l":[1,"x",null],"o":{"k":false},
                            "msg":"first","msg":"second","gone":1,"gone":null} )");
  // The reference points into v, which must therefore stay alive for all the lookups below.
  const JsonObject& o = *v.object();
  EXPECT_EQ(*Member(o, "s")->string(), "200");
  EXPECT_EQ(Member(o, "s")->number(), nullptr);
  EXPECT_EQ(Member(o, "n"), nullptr);  // null reads as absent
  EXPECT_EQ(Member(o, "missing"), nullptr);
  EXPECT_EQ(*Member(o, "b")->boolean(), true);
  EXPECT_EQ(Member(o, "l")->array()->size(), 3u);
  EXPECT_TRUE((*Member(o, "l")->array())[2].is_null());
  EXPECT_EQ(*Member(*Member(o, "o")->object(), "k")->boolean(), false);
  EXPECT_EQ(*Member(o, "msg")->string(), "second");  // the later member wins
  EXPECT_EQ(Member(o, "gone"), nullptr);
  EXPECT_EQ(Member(o, "MSG"), nullptr);  // names compare exactly
  EXPECT_EQ(*Decode(R"("a\u00e9\n")").string(), "a\xC3\xA9\n");
}

TEST(DecodeJsonTest, Failures) {
  // The list covers blank input, an unclosed object, text after the value, syntax errors, a
  // cut-off literal and numbers too large for a double, alone or as a member.
  for (const char* text : {"", "   ", "{", "{} {}", "{}x", "[1,]", "{'a':1}", "1e400", "-1e400",
                           R"({"a":1e999})", "nul"}) {
    JsonValue v;
    EXPECT_FALSE(DecodeJson(text, kAnyValues, &v).ok()) << "'" << text << "'";
  }
  // All 1001 brackets are closed again, so nothing but the depth can cause the failure; one level
  // less must succeed.
  std::string deep(kMaxJsonDepth + 1, '[');
  JsonValue v;
  EXPECT_FALSE(DecodeJson(deep + std::string(kMaxJsonDepth + 1, ']'), kAnyValues, &v).ok());
  std::string ok_deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(DecodeJson(ok_deep, kAnyValues, &v).ok());
  // Nested empty arrays print as the same brackets they were read from, so the lengths match: 1000
  // opening and 1000 closing.
  EXPECT_EQ(DebugText(v).size(), ok_deep.size());
}

// Every scalar, array and object counts one value; decoding stops at the
// first value past the budget, so what follows it is never looked at.
TEST(DecodeJsonTest, StopsAtTheValueBudget) {
  // `values` is the exact count for the text. In [1,[2,null]] it is 5: the outer array, 1, the
  // inner array, 2 and null.
  struct Case {
    const char* text;
    std::size_t values;
  } cases[] = {
      {"7", 1},
      {"[]", 1},
      {"[1,[2,null]]", 5},
      {R"({"a":1,"b":{"c":[true,"x"]}})", 6},
      {R"({"a":1,"a":2})", 3},  // a repeated member counts each time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonValue v;
    // The exact count must pass and one less must fail, which pins the limit from both sides. For
    // "7" the smaller budget is 0, so even the first value is refused.
    EXPECT_THAT(DecodeJson(c.text, c.values, &v), IsOk());
    EXPECT_THAT(
        DecodeJson(c.text, c.values - 1, &v),
        HasStatus(grpc::StatusCode::RESOURCE_EXHAUSTED,
                  "log service reply has more than " + std::to_string(c.values - 1) + " values"));
  }
  // Past the budget, a syntax error further on is not reached.
  JsonValue v;
  // The array and the 1 use up the budget of 2, so decoding ends at the 2, well before "oops".
  EXPECT_THAT(DecodeJson("[1,2,3,oops", 2, &v),
              ErrorText("log service reply has more than 2 values"));
  // Here the array and its three numbers count only 4 of 5, so the parser does reach "oops" and
  // fails on syntax.
  EXPECT_THAT(DecodeJson("[1,2,3,oops", 5, &v),
              Not(HasStatus(grpc::StatusCode::RESOURCE_EXHAUSTED)));
}

TEST(DebugTextTest, NumbersInShortestFormSwitchingToExponent) {
  // The rows bracket both switches to exponent form: 999999 stays plain but 1000000 does not, and
  // 0.0001 stays plain but 0.00001 does not. The last literal is 2^53 + 1, which already rounds to
  // 2^53 in the source, hence the final digit 2.
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {200, "200"},           {0, "0"},
      {-1.5, "-1.5"},         {200.7, "200.7"},
      {123456, "123456"},     {999999, "999999"},
      {1000000, "1e+06"},     {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},     {0.00001, "1e-05"},
      {0.000123, "0.000123"}, {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},        {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1, "0.1"},           {100.25, "100.25"},
      {-2e-300, "-2e-300"},   {9007199254740993.0, "9.007199254740992e+15"},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugText(JsonValue(c.d)), c.want) << c.d;
}

TEST(DebugTextTest, SortedMembersUnquotedTexts) {
  // Members are given out of order and include an empty object, an empty array and a null, each of
  // which must still show up in the sorted output.
  JsonValue v = Decode(
      R"({"msg":"ok","data":{"b":[1,"two",null,true],"a":1e6},"code":200,"n":null,"e":{},"l":[]})");
  EXPECT_EQ(DebugText(v),
            "map[code:200 data:map[a:1e+06 b:[1 two <nil> true]] e:map[] l:[] msg:ok n:<nil>]");
}

TEST(TruncateTest, TowardZeroAndSaturating) {
  EXPECT_EQ(TruncateToInt64(200.9), 200);
  EXPECT_EQ(TruncateToInt64(-1.5), -1);
  EXPECT_EQ(TruncateToInt64(1e19), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(TruncateToInt64(-1e19), std::numeric_limits<int64_t>::min());
  // The literal has no exact double and rounds up to 2^63, one past the largest int64_t, so it
  // saturates.
  EXPECT_EQ(TruncateToInt64(9223372036854775807.0),
            std::numeric_limits<int64_t>::max());  // == 2^63
  EXPECT_EQ(TruncateToInt64(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(TruncateToInt32(2.9), 2);
  // The fraction is dropped before the limit matters: 2147483647.9 still fits, while 2147483648.0
  // on the next line is one too large and saturates.
  EXPECT_EQ(TruncateToInt32(2147483647.9), 2147483647);
  EXPECT_EQ(TruncateToInt32(2147483648.0), 2147483647);
  EXPECT_EQ(TruncateToInt32(-2147483649.0), -2147483648);
  EXPECT_EQ(TruncateToInt32(-0.5), 0);
}

}  // namespace
}  // namespace logic
