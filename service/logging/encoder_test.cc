/*
 * Compares the JSON text helpers and both record encodings with expected bytes written out by
 * hand, and the fast string escaper with AppendJsonStringBytewise as its reference. The encoder
 * tests fill a RecordView that borrows local strings and vectors, append it to a string and look
 * at the whole result. Many inputs move one special byte through texts whose lengths lie around
 * multiples of sixteen, because code that works in 16-byte steps changes path there.
 */
#include "service/logging/encoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "service/logging/json_text.h"

namespace logging {
namespace {

// With the default layout this gives 2024-03-05T14:07:09.123+08:00, the timestamp the expected
// lines below contain; the offset is in seconds, 28800 for eight hours.
LocalTime Moment() {
  LocalTime t;
  t.year = 2024, t.month = 3, t.day = 5, t.hour = 14, t.minute = 7, t.second = 9;
  t.nanos = 123000000, t.offset = 8 * 3600;
  return t;
}

// `fields` is taken by value and lives until the return, so the pointer kept in the record stays
// valid while AppendJson runs.
std::string Json(std::string_view content, std::vector<FieldView> fields = {}) {
  RecordView r;
  r.layout = &DefaultTimeLayout();
  r.time = Moment();
  r.level = "info";
  r.content = FieldView::Text("", content);
  r.fields = fields.data();
  r.field_count = fields.size();
  std::string out;
  // EXPECT and not ASSERT: the ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  EXPECT_TRUE(AppendJson(r, &out).ok());
  return out;
}

TEST(JsonTextTest, EscapesHtmlControlAndInvalidUtf8) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\ q\"", R"("tab\tnl\ncr\rbs\\ q\"")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"中文 ok é", "\"中文 ok é\""},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"cut \xe4\xb8", R"("cut \ufffd\ufffd")"},            // a character split at the end
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},  // not a valid sequence
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"sep \xe2\x80\xa8\xe2\x80\xa9", R"("sep \u2028\u2029")"},
      {"emoji \xf0\x9f\x98\x80", "\"emoji \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(c.in, &out);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonTextTest, FastEscapingMatchesPlainEscapingOnRandomText) {
  // Pieces chosen to straddle the 16-byte steps: escapes, multi-byte
  // characters, broken sequences and plain runs of many lengths.
  const std::vector<std::string> pieces = {"a",
                                           "plain text ",
                                           "\"",
                                           "\\",
                                           "<",
                                           ">",
                                           "&",
                                           "\n",
                                           "\t",
                                           std::string(1, '\0'),
                                           "\x1f",
                                           "\x7f",
                                           "é",
                                           "中",
                                           "\xf0\x9f\x98\x80",
                                           "\xe2\x80\xa8",
                                           "\xff",
                                           "\xe4\xb8",
                                           "\xc0\xaf",
                                           "\xed\xa0\x80",
                                           "\xf4\x90\x80\x80",
                                           "0123456789abcdef",
                                           "{\"k\":\"v\"}"};
  // The fixed seed gives the same texts on each run, so a mismatch can be reproduced.
  std::mt19937 rng(20240305);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // Between 0 and 23 pieces, so the text can also be empty.
    size_t count = rng() % 24;
    for (size_t k = 0; k < count; ++k) s += pieces[rng() % pieces.size()];
    // The same non-empty start for both shows that the escapers append and leave what is already
    // there alone.
    std::string fast = "prefix", reference = "prefix";
    AppendJsonString(s, &fast);
    AppendJsonStringBytewise(s, &reference);
    ASSERT_EQ(fast, reference) << "input: " << ::testing::PrintToString(s);
  }
}

// The chunked escaper against the byte-wise loop it stands in for: each of its
// paths (short verbatim texts, plain chunks, chunks of quotes only, of other
// ASCII escapes, with a sequence of 0x80 or more, the tail, chunks read from a
// copy near the end, output growth) with every kind of special byte at every
// place of a 16-byte step.
TEST(JsonTextTest, ChunkedEscapingEqualsTheBytewiseLoop) {
  const std::string specials[] = {"\"",
                                  "\\",
                                  "<",
                                  "&",
                                  "\n",
                                  std::string(1, '\0'),
                                  "\x1f",
                                  "é",
                                  "\xe2\x80\xa9",
                                  "\xf0\x9f\x98\x80",
                                  "\xff",
                                  "\xe4\xb8"};
  struct Case {
    std::string name, text;
  } cases[] = {
      {"empty", ""},
      {"short verbatim", "GetActionLogByIp"},
      {"64 verbatim", std::string(64, 'a')},
      {"65 verbatim", std::string(65, 'a')},
      {"long verbatim", std::string(1000, 'b')},
      {"quotes only", R"({"subjectId":"u-1","objectName":"quarterly \"report\""})"},
      {"every byte a quote", std::string(48, '"')},
      {"every byte a control", std::string(48, '\x01')},  // 6-byte escapes: the output grows
      {"mixed ascii", "<a href=\"x\">&amp;</a>\tline\nnext\\path<>&&<<>>"},
      {"multi-byte", "中文内容，带有引号\"和换行\n以及 emoji \xf0\x9f\x98\x80 结束"},
      {"broken utf-8",
       "abc\xff"
       "def\xe4\xb8ghi\xc0\xafjkl\xed\xa0\x80mnopqrstuvwxyz0123456789"},
      {"line separators", "0123456789abcde\xe2\x80\xa8\xe2\x80\xa9 0123456789abcdef"},
  };
  // A failing ASSERT_EQ returns from the lambda alone, so the loops below go on and report the
  // other mismatches too.
  auto check = [](const std::string& name, const std::string& text) {
    std::string fast = "prefix", reference = "prefix";
    AppendJsonString(text, &fast);
    AppendJsonStringBytewise(text, &reference);
    ASSERT_EQ(fast, reference) << name << ": " << ::testing::PrintToString(text);
  };
  for (const auto& c : cases) check(c.name, c.text);
  for (const std::string& special : specials) {
    // Relative to 16-byte steps: one step plus 1, one plus 15, exactly two, two plus 1, two plus
    // 15, and exactly five.
    for (size_t length : {17u, 31u, 32u, 33u, 47u, 80u}) {
      // The bound keeps the special whole inside the text: four bytes in a length of 17 start at 0
      // to 13. The replacement covers as many bytes as it inserts, so the length stays as named.
      for (size_t at = 0; at + special.size() <= length; ++at) {
        std::string text(length, 'x');
        text.replace(at, special.size(), special);
        check(fmt::format("{} at {} of {}", ::testing::PrintToString(special), at, length), text);
      }
    }
  }
  // Pins the reference itself to a literal; comparing the two escapers would not notice a mistake
  // they share.
  EXPECT_EQ(
      [] {
        std::string out;
        AppendJsonStringBytewise("a\"<\xff", &out);
        return out;
      }(),
      R"("a\"\u003c\ufffd")");
}

TEST(JsonTextTest, JsonPlainFindsASpecialByteAtAnyPlaceOfAnyLength) {
  // From the empty text to more than two 16-byte widths, so the special byte also falls into
  // incomplete steps of each size.
  for (size_t n = 0; n <= 40; ++n) {
    std::string s(n, 'x');
    ASSERT_TRUE(JsonPlain(s)) << n;
    for (size_t at = 0; at < n; ++at) {
      // 0x80 and 0xff must be reported as well: JsonPlain vouches for copying without a look at
      // UTF-8, so such texts have to go to the full escaper.
      for (char special : {'"', '\\', '<', '>', '&', '\n', '\0', '\x1f', '\x80', '\xff'}) {
        std::string t = s;
        t[at] = special;
        // The cast prints the byte as a number instead of a raw character; where char is signed,
        // 0xff shows as -1.
        ASSERT_FALSE(JsonPlain(t)) << "length " << n << ", byte " << int(special) << " at " << at;
      }
    }
  }
  // 0x7f needs no escape in JSON, although AppendOneLine does escape it.
  EXPECT_TRUE(JsonPlain("~\x7f !'`{}"));
}

TEST(JsonTextTest, Numbers) {
  auto json = [](double v) {
    std::string out;
    EXPECT_TRUE(AppendJsonDouble(v, &out).ok());
    return out;
  };
  // The exponent form is used at 1e21 and at 1e-7, while 0.000001 is still written out; whole
  // numbers get no fraction.
  EXPECT_EQ(json(1.5), "1.5");
  EXPECT_EQ(json(100), "100");
  EXPECT_EQ(json(1e21), "1e+21");
  EXPECT_EQ(json(1e-7), "1e-7");
  EXPECT_EQ(json(0.000001), "0.000001");
  std::string out;
  EXPECT_EQ(AppendJsonDouble(std::nan(""), &out).text(), "json: unsupported value: NaN");
  EXPECT_EQ(AppendJsonDouble(-INFINITY, &out).text(), "json: unsupported value: -Inf");
  std::string plain;
  // The plain form has other rules than JSON: 1e6 already takes an exponent, and that exponent has
  // two digits.
  AppendPlainDouble(1e6, &plain);
  plain += ' ';
  AppendPlainDouble(123456.5, &plain);
  EXPECT_EQ(plain, "1e+06 123456.5");
}

TEST(JsonTextTest, RawJsonIsCheckedCompactedAndEscaped) {
  std::string out;
  ASSERT_TRUE(AppendRawJson("{ \"a\" : [1, 2],\n \"b\": \"<x> & y\" }", &out).ok());
  EXPECT_EQ(out, R"({"a":[1,2],"b":"\u003cx\u003e \u0026 y"})");
  out.clear();
  EXPECT_FALSE(AppendRawJson("{\"a\":", &out).ok());
  EXPECT_FALSE(AppendRawJson("\"\xff\"", &out).ok());
  EXPECT_EQ(out, "");
}

TEST(EncoderTest, JsonKeysSortedAndOwnKeysWin) {
  std::vector<FieldView> fields = {
      FieldView::Text("zeta", "z"),       FieldView::Text("level", "fake"),
      FieldView::Text("Alpha", "A"),      FieldView::Text("dup", "first"),
      FieldView::Text("content", "no"),   FieldView::Text("dup", "second"),
      FieldView::Text("@timestamp", "x"), FieldView::Bool("truncated", true),
  };
  const Value n = int64_t{-7};
  // A named variable, because the view made from it borrows the string inside; a temporary would
  // be gone before Json reads the field.
  const Value raw = RawJson{"[1, {\"k\": true}]"};
  fields.push_back(FieldView::OfValue("n", n));
  fields.push_back(FieldView::OfValue("raw", raw));
  // Ten fields and three own entries give nine keys: the fields called level, content and
  // @timestamp and the first dup are dropped. Order is by byte, so @ (0x40) comes before A and
  // capitals before small letters.
  EXPECT_EQ(Json("hi", fields),
            "{\"@timestamp\":\"2024-03-05T14:07:09.123+08:00\",\"Alpha\":\"A\",\"content\":\"hi\","
            "\"dup\":\"second\",\"level\":\"info\",\"n\":-7,\"raw\":[1,{\"k\":true}],"
            "\"truncated\":true,\"zeta\":\"z\"}\n");
}

TEST(EncoderTest, JsonFailsOnValuesJsonCannotHold) {
  // The temporary Value may end with this statement: OfValue copies a double into the view and
  // borrows texts alone.
  std::vector<FieldView> fields = {FieldView::OfValue("x", Value{std::nan("")})};
  RecordView r;
  r.layout = &DefaultTimeLayout();
  r.level = "info";
  r.fields = fields.data();
  r.field_count = 1;
  std::string out = "kept";
  EXPECT_EQ(AppendJson(r, &out).text(), "json: unsupported value: NaN");
  // The own keys sort before "x" and are already written when the NaN fails, so this proves the
  // cut back to the length on entry.
  EXPECT_EQ(out, "kept");
}

TEST(EncoderTest, OneLineEscapesEveryControlCharacterWherever) {
  // Below, at and beyond one 16-byte step of FirstControl: with SSE2, 15 is left to the byte loop,
  // 16 to the vector loop, and 17 and 40 use both.
  for (size_t length : {1u, 15u, 16u, 17u, 40u}) {
    for (size_t at = 0; at < length; ++at) {
      for (int c : {0x00, 0x07, 0x09, 0x0a, 0x0d, 0x1b, 0x1f, 0x7f}) {
        std::string text(length, 'x');
        text[at] = static_cast<char>(c);
        std::string out;
        AppendOneLine(text, &out);
        // The length 33 is given because the set starts with a NUL, which would otherwise end it
        // at once: 32 bytes below 0x20 plus 0x7f.
        ASSERT_EQ(
            out.find_first_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r"
                                          "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a"
                                          "\x1b\x1c\x1d\x1e\x1f\x7f",
                                          33)),
            std::string::npos)
            << c << " at " << at << " of " << length;
        // One byte becomes two for \t, \n and \r, growing the text by 1, and four for the others,
        // such as \x07, growing it by 3.
        ASSERT_EQ(out.size(), length + (c == 0x09 || c == 0x0a || c == 0x0d ? 1 : 3));
      }
    }
  }
  std::string out;
  // The literal is split before the e because a hex escape takes in all hex digits that follow it.
  AppendOneLine(
      "a\tb\nc\rd\x01"
      "e\x7f中文\xff \\n",
      &out);
  // The invalid byte \xff and the backslash already in the input pass unchanged; this function
  // neither checks UTF-8 nor escapes backslashes.
  EXPECT_EQ(out, "a\\tb\\nc\\rd\\x01e\\x7f中文\xff \\n");
}

TEST(EncoderTest, PlainLinesWithAndWithoutColour) {
  std::vector<FieldView> fields = {FieldView::Text("duration", "1.0ms"),
                                   FieldView::Text("caller", "x/y.cc:1"),
                                   FieldView::Bool("truncated", true)};
  RecordView r;
  r.layout = &DefaultTimeLayout();
  r.time = Moment();
  r.level = "info";
  r.content = FieldView::Text("", "hello <world>");
  r.fields = fields.data();
  r.field_count = fields.size();
  std::string out;
  ASSERT_TRUE(AppendPlain(r, false, &out).ok());
  // Fields stay in the order of the vector, duration before caller; sorting belongs to the JSON
  // form.
  EXPECT_EQ(out,
            "2024-03-05T14:07:09.123+08:00\t info \thello <world>\tduration=1.0ms\tcaller=x/y.cc:1"
            "\ttruncated=true\n");

  struct Case {
    const char* level;
    const char* code;
  } colours[] = {{"error", "31"}, {"fatal", "31"}, {"alert", "31"}, {"debug", "33"},
                 {"slow", "33"},  {"stat", "32"},  {"info", "34"}};
  for (const auto& c : colours) {
    r.level = c.level;
    r.field_count = 0;
    out.clear();
    ASSERT_TRUE(AppendPlain(r, true, &out).ok());
    EXPECT_EQ(out, std::string("2024-03-05T14:07:09.123+08:00\t\x1b[") + c.code + ";1m " + c.level +
                       " \x1b[0m\thello <world>\n");
  }

  // Outside text cannot end the line or start a field: control characters in
  // text content, keys and values are escaped, unless the record is one of
  // the system's own multi-line texts.
  std::vector<FieldView> forged = {FieldView::Text("k\tcaller", "v\r\n\x1b[31m\x7f")};
  // The text imitates a second record after its line feed. It ends in a backslash and an n, not a
  // line feed, and those two characters come out as they are.
  r.content = FieldView::Text("", "data\n2024-03-05T00:00:00.000Z\t info \tforged\\n");
  r.fields = forged.data();
  r.field_count = 1;
  out.clear();
  ASSERT_TRUE(AppendPlain(r, false, &out).ok());
  EXPECT_EQ(out,
            "2024-03-05T14:07:09.123+08:00\t info \tdata\\n2024-03-05T00:00:00.000Z\\t info "
            "\\tforged\\n\tk\\tcaller=v\\r\\n\\x1b[31m\\x7f\n");
  // The text's own final line feed stays and the record adds one more, so the expected output ends
  // in two.
  r.content = FieldView::Text("", "boom\n\n  frame\n");
  r.keep_line_breaks = true;
  r.field_count = 0;
  out.clear();
  ASSERT_TRUE(AppendPlain(r, false, &out).ok());
  EXPECT_EQ(out, "2024-03-05T14:07:09.123+08:00\t info \tboom\n\n  frame\n\n");
  r.keep_line_breaks = false;
  r.fields = fields.data();

  // A value that is not text: its JSON form and a line feed, then the fields.
  r.level = "info";
  // Changing kind and text in place is enough, since the encoder reads the member that the kind
  // selects.
  r.content.kind = ValueKind::kRaw;
  r.content.text = "{\"a\": 1}";
  // Limits the record to the first of the three fields, duration.
  r.field_count = 1;
  out.clear();
  ASSERT_TRUE(AppendPlain(r, false, &out).ok());
  // The line feed after the JSON value makes the record span two lines, the second one starting
  // with the tab of the first field.
  EXPECT_EQ(out, "2024-03-05T14:07:09.123+08:00\t info \t{\"a\":1}\n\tduration=1.0ms\n");
}

}  // namespace
}  // namespace logging
