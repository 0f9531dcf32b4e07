/*
 * Checks that errors compare by identity, that codes and details are found through wrapping, and
 * that a Result holds either a value or an error. Death tests cover reading the value of a failed
 * result and building a result from no error, whose outcome depends on the build mode.
 */
#include "common/err/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/err/testing/error_matchers.h"

namespace common {
namespace {

using testing::HasStatus;
using testing::IsOk;

TEST(ErrorTest, StatusAndWrapping) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.text(), "");

  Error status = Error::Status(grpc::StatusCode::NOT_FOUND, "gone");
  Error wrapped = Error::Wrap("outer: gone", status);
  EXPECT_TRUE(status.is_status());
  EXPECT_FALSE(wrapped.is_status());
  EXPECT_EQ(wrapped.status_code(), grpc::StatusCode::NOT_FOUND);
  EXPECT_EQ(wrapped.text(), "outer: gone");
  EXPECT_TRUE(wrapped.Is(status));
  EXPECT_FALSE(status.Is(wrapped));
  EXPECT_FALSE(Error::New("gone").Is(Error::New("gone")));  // identity, not text

  // The wrapper has no detail of its own, so 1062 must come from its cause.
  Error detailed = Error::Wrap("x", Error::WithDetail("Error 1062: dup", 1062));
  EXPECT_EQ(detailed.detail(), 1062);
  EXPECT_FALSE(Error::New("plain").detail().has_value());
}

TEST(ResultTest, HoldsValueOrError) {
  Result<std::string> value = "text";  // anything the value type is built from
  ASSERT_THAT(value, IsOk());
  EXPECT_TRUE(value.error().ok());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value->size(), 4u);
  EXPECT_EQ(value.value_or("other"), "text");

  Error gone = Error::Status(grpc::StatusCode::NOT_FOUND, "gone");
  // The value constructor rejects Error arguments, so this picks the failing constructor and keeps
  // the same record, which the identity comparison below confirms.
  Result<std::string> failed = gone;
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), gone);
  EXPECT_EQ(failed.value_or("other"), "other");

  // A move-only value moves out of an rvalue result.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  // Moving the result selects the rvalue operator*, the only overload from which a unique_ptr can
  // be taken without a copy.
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 7);
  Result<std::unique_ptr<int>> none = nullptr;  // a null value is still a value
  EXPECT_TRUE(none.ok());
}

TEST(ResultDeathTest, ReadingTheValueOfAnErrorEndsTheProcess) {
  Result<int> failed = Error::New("disk full");
  // The pattern is a regular expression, so the literal parentheses are escaped.
  EXPECT_DEATH((void)failed.value(), "value of a failed result was read \\(error: disk full\\)");
  // Dereferencing goes through value() and therefore ends the process in the same way.
  EXPECT_DEATH((void)*failed, "disk full");
}

TEST(ResultDeathTest, BuildingFromNoErrorIsAFault) {
#ifdef NDEBUG
  // With NDEBUG the assert is compiled out, so the constructor goes on to replace the empty error
  // with an INTERNAL one.
  Result<int> r = Error();
  EXPECT_THAT(r, HasStatus(grpc::StatusCode::INTERNAL, "common::Result built from no error"));
#else
  EXPECT_DEATH((void)Result<int>(Error()), "built from no error");
#endif
}

}  // namespace
}  // namespace common
