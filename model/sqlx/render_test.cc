#include "model/sqlx/render.h"

#include <gtest/gtest.h>

namespace sqlx {
namespace {

TEST(RenderTest, TextArgumentsAreQuotedAndEscaped) {
  std::string raw = std::string("a\0b", 3) + "\n\r\x1a\"'\\z";
  const Arg args[] = {raw};
  EXPECT_EQ(Render("select ?", args), "select 'a\\x00b\\n\\r\\x1a\\\"\\'\\\\z'");
}

TEST(RenderTest, NullableArgumentsUseTheBraceForm) {
  NullString present{"it's", true}, empty{"", true}, absent;
  const Arg args[] = {present, empty, absent};
  EXPECT_EQ(Render("? ? ?", args), "{it's true} { true} { false}");
}

TEST(RenderTest, MarkersInsideQuotedPartsStay) {
  std::string a = "x", b = "y";
  const Arg args[] = {a, b};
  EXPECT_EQ(Render("select '?', \"?\", `?` from t where if (? = '', true , `id` = ?)", args),
            "select '?', \"?\", `?` from t where if ('x' = '', true , `id` = 'y')");
}

TEST(RenderTest, MissingArgumentsLeaveTheMarkers) {
  std::string a = "x";
  const Arg args[] = {a};
  EXPECT_EQ(Render("? ? 'unterminated ?", args), "'x' ? 'unterminated ?");
}

}  // namespace
}  // namespace sqlx
