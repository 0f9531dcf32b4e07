/*
 * Checks the exact texts of the code tables and of the error record, including codes without a
 * table entry, and the size, order and distinctness of the predefined list.
 */
#include "common/constants/errors.h"

#include <gtest/gtest.h>

namespace constants {
namespace {

TEST(ErrorCodeTest, TextForms) {
  // The last three codes have no table entry and show the fallback text; -5 shows that the sign is
  // kept.
  struct Case {
    ErrorCode code;
    const char* want;
  } cases[] = {
      {30102, "数据库操作异常"}, {500, "服务器开小差啦，稍后再来试一试"},
      {30604, "新旧密码相同"},   {201, "未知[201]"},
      {-5, "未知[-5]"},          {30603, "未知[30603]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeString(c.code), c.want) << c.code;
  EXPECT_EQ(DsCodeString(0), "ovim");
  EXPECT_EQ(DsCodeString(1), "rux");
}

TEST(ErrorTest, EmptyResultTextAndJson) {
  Error e = EmptyResult();
  EXPECT_EQ(e.Text(), "201 - 查询结果为空");
  EXPECT_EQ(e.AsError().text(), "201 - 查询结果为空");
  // AsError goes through Error::New, so 201 appears only in the text and never as a gRPC status
  // code.
  EXPECT_FALSE(e.AsError().status_code().has_value());
  EXPECT_EQ(e.Json(), R"({"code":201,"msg":"查询结果为空"})");
  EXPECT_EQ(e.GetErrCode(), 201);
  EXPECT_EQ(e.GetErrMsg(), "查询结果为空");
}

TEST(ErrorTest, PredefinedValues) {
  const auto& all = Predefined();
  ASSERT_EQ(all.size(), 33u);
  EXPECT_EQ(all.front()->GetErrCode(), 30500);
  EXPECT_EQ(all.back()->GetErrCode(), 20104);
  EXPECT_EQ(all[27]->GetErrCode(), 30603);
  EXPECT_EQ(all[27]->GetErrMsg(), "未知[30603]");
  EXPECT_EQ(ErrDatabase().Text(), "30102 - 数据库操作异常");
  // Compares addresses, not contents: each of the 33 pointers must lead to its own record.
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]);
  }
}

}  // namespace
}  // namespace constants
