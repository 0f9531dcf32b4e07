/*
 * Checks how a statement and its arguments turn into log text by comparing whole rendered strings.
 * Most tests go through Render, which appends to an empty string with AppendRendered; one calls
 * AppendRendered directly for its JSON flag, and one goes through the fmt formatter. They all
 * reach the same per-thread cache of split statements, so tests on one thread share its entries.
 */
#include "model/sqlx/render.h"

#include <gtest/gtest.h>

namespace sqlx {
namespace {

TEST(RenderTest, TextArgumentsAreQuotedAndEscaped) {
  // The explicit length 3 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at "a".
  std::string raw = std::string("a\0b", 3) + "\n\r\x1a\"'\\z";
  const Arg args[] = {raw};
  EXPECT_EQ(Render("select ?", args), "select 'a\\x00b\\n\\r\\x1a\\\"\\'\\\\z'");
}

TEST(RenderTest, NullableArgumentsUseTheBraceForm) {
  NullString present{"it's", true}, empty{"", true}, absent;
  const Arg args[] = {present, empty, absent};
  // Brace forms copy the text without quoting, so the quote in "it's" stays bare. A present empty
  // text and an absent value differ only in the closing word.
  EXPECT_EQ(Render("? ? ?", args), "{it's true} { true} { false}");
}

TEST(RenderTest, MarkersInsideQuotedPartsStay) {
  std::string a = "x", b = "y";
  const Arg args[] = {a, b};
  // The empty '' closes at once, so the marker after it still takes the second argument.
  EXPECT_EQ(Render("select '?', \"?\", `?` from t where if (? = '', true , `id` = ?)", args),
            "select '?', \"?\", `?` from t where if ('x' = '', true , `id` = 'y')");
}

TEST(RenderTest, MissingArgumentsLeaveTheMarkers) {
  std::string a = "x";
  const Arg args[] = {a};
  EXPECT_EQ(Render("? ? 'unterminated ?", args), "'x' ? 'unterminated ?");
  // A default view has a null address, which also matches a cache slot that was never filled; its
  // template has no runs, so nothing is written and the surplus argument is ignored.
  EXPECT_EQ(Render(std::string_view(), args), "");  // no text at all, not even an address
}

TEST(RenderTest, EscapesAtTheEdgesAndRunsOfPlainText) {
  struct Case {
    std::string query;
    std::string arg;
    std::string want;
  };
  // Run lengths matter because copying differs by size: " limit 10" has 9 bytes and is written as
  // two overlapping 8-byte moves, bytes 0-7 and 1-8, while runs above 16 bytes use memcpy.
  const Case cases[] = {
      {"?", "\\'", "'\\\\\\''"},
      {"?", "'a'", "'\\'a\\''"},
      {"?", "", "''"},
      {"?", "查询结果为空 ?", "'查询结果为空 ?'"},
      {"a?b", "\n\n", "a'\\n\\n'b"},
      {"`", "x", "`"},
      {"x '", "y", "x '"},
      {"", "x", ""},
      {"不是 ? 的", "值", "不是 '值' 的"},
      // Longer than one 16-byte step, escapes on both sides of a step's edge.
      {"select * from `action` where `ip` = ? limit 10",
       "0123456789abcde'0123456789abcdef\"0123456789",
       "select * from `action` where `ip` = '0123456789abcde\\'0123456789abcdef\\\"0123456789' "
       "limit 10"},
      {"0123456789abcdef0123456789abcdef?", "0123456789abcdef\\",
       "0123456789abcdef0123456789abcdef'0123456789abcdef\\\\'"},
      {"select 'a quoted part longer than a step ?' , ?", "x",
       "select 'a quoted part longer than a step ?' , 'x'"},
  };
  for (const Case& c : cases) {
    const Arg args[] = {c.arg};
    EXPECT_EQ(Render(c.query, args), c.want) << c.query << " with " << c.arg;
  }
}

TEST(RenderTest, ReportsWhetherTheTextNeedsJsonEscaping) {
  struct Case {
    std::string query;
    std::string text;
    NullString nullable;
    bool plain;
  };
  // One part that needs escaping makes the result false, whether it is the statement, the quoted
  // text or the nullable value.
  const Case cases[] = {
      {"select `a` from t where `a` = ? and `b` = ?", "plain value", {"present", true}, true},
      {"? ?", "", {}, true},
      {"? ?", "it's", {"x", true}, false},        // the escape writes a backslash
      {"? ?", "a<b", {"x", true}, false},         // HTML characters are escaped in JSON
      {"? ?", "x", {"say \"hi\"", true}, false},  // brace forms copy the text as it stands
      {"? ?", "值", {"x", true}, false},
      {"? ?", "x", {"tab\there", true}, false},
      {"select '<' , ?, ?", "x", {"y", true}, false},
      {"select \"值\" , ?, ?", "x", {"y", true}, false},
  };
  for (const Case& c : cases) {
    const Arg args[] = {c.text, c.nullable};
    std::string out = "prefix ";
    EXPECT_EQ(AppendRendered(&out, c.query, args), c.plain) << c.query << " with " << c.text;
    // The earlier content must survive, and the flag covers only what was appended.
    EXPECT_EQ(out, "prefix " + Render(c.query, args));
  }
}

TEST(RenderTest, AStatementRewrittenInPlaceIsSplitAfresh) {
  // Statements are split once and kept by address: the same memory holding
  // another statement of the same length must not render the old one.
  std::string a = "x";
  const Arg args[] = {a};
  std::string query = "select ? from `t1`";
  EXPECT_EQ(Render(query, args), "select 'x' from `t1`");
  query.replace(0, query.size(), "select `t2` ,  ?");
  EXPECT_EQ(Render(query, args), "select `t2` ,  'x'");
  query.replace(0, query.size(), "??? from '?' ??");
  const Arg many[] = {a, a};
  // Two arguments fill the first two of five unquoted markers; the quoted one takes none.
  EXPECT_EQ(Render(query, many), "'x''x'? from '?' ??");
}

TEST(RenderTest, StatementTextFormatsAsTheRenderedStatement) {
  std::string id = "i'd";
  NullString name{"n", true}, absent;
  const Arg args[] = {id, name, absent};
  const std::string query = "insert into `t` (`a`,`b`,`c`) values (?, ?, ?)";
  EXPECT_EQ(fmt::format("sql {}: {}", "exec", StatementText{query, args}),
            "sql exec: " + Render(query, args));
  // Pins the literal text, since the check above only shows that both paths agree.
  EXPECT_EQ(Render(query, args),
            "insert into `t` (`a`,`b`,`c`) values ('i\\'d', {n true}, { false})");
}

}  // namespace
}  // namespace sqlx
