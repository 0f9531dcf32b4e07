#include "common/text/quote.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(QuoteTest, EscapesLikeTheMessagesNeed) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"prod", R"("prod")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\tx\r\a\b\f\v", R"("l1\nl2\tx\r\a\b\f\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"查询 µs", "\"查询 µs\""},
      {"\xC2\x85 \xE2\x80\xA8 \xEF\xBB\xBF", R"("\u0085 \u2028 \ufeff")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
  EXPECT_EQ(ListText({"dev", "test", "rt", "pre", "pro"}), "[dev test rt pre pro]");
  EXPECT_EQ(ListText({}), "[]");
}

}  // namespace
}  // namespace common
