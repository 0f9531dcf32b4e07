/*
 * Tests the matchers for errors and results in two ways: which inputs they accept or reject, and
 * what they print when a match fails. The second part matters because those texts are all a reader
 * of a failed test gets to see.
 */
#include "common/err/testing/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using testing::ErrorText;
using testing::HasStatus;
using ::testing::HasSubstr;
using testing::IsOk;
using ::testing::Not;

TEST(ErrorMatchersTest, MatchErrorsAndResults) {
  const Error none;
  const Error plain = Error::New("mysql: bad connection");
  const Error gone = Error::Status(grpc::StatusCode::NOT_FOUND, "gone");
  const Error wrapped = Error::Wrap("lookup: gone", gone);

  EXPECT_THAT(none, IsOk());
  EXPECT_THAT(plain, Not(IsOk()));
  EXPECT_THAT(Result<int>(7), IsOk());
  EXPECT_THAT(Result<int>(gone), Not(IsOk()));
  EXPECT_THAT(Result<int>(gone), HasStatus(grpc::StatusCode::NOT_FOUND, "gone"));
  // The matcher reads the error out of the result and compares the wrapper's own text, not that of
  // the cause.
  EXPECT_THAT(Result<int>(wrapped), ErrorText(HasSubstr("lookup")));

  EXPECT_THAT(plain, ErrorText("mysql: bad connection"));
  EXPECT_THAT(plain, ErrorText(HasSubstr("bad")));
  EXPECT_THAT(none, Not(ErrorText("")));  // no error has no text to match

  EXPECT_THAT(gone, HasStatus(grpc::StatusCode::NOT_FOUND));
  // Code and text come from different records here: the code from the wrapped cause, the text from
  // the wrapper.
  EXPECT_THAT(wrapped, HasStatus(grpc::StatusCode::NOT_FOUND, HasSubstr("lookup")));
  EXPECT_THAT(gone, Not(HasStatus(grpc::StatusCode::INTERNAL, "gone")));
  // The code agrees and only the text differs, so this shows that both parts must match.
  EXPECT_THAT(gone, Not(HasStatus(grpc::StatusCode::NOT_FOUND, "went")));
  EXPECT_THAT(plain, Not(HasStatus(grpc::StatusCode::UNKNOWN)));
  // No error yields no status code at all, which is not the same as OK.
  EXPECT_THAT(none, Not(HasStatus(grpc::StatusCode::OK)));
}

TEST(ErrorMatchersTest, FailuresSayWhatTheErrorWas) {
  // Runs a matcher that must fail on err and returns the explanation it wrote to the listener.
  auto explain = [](const auto& matcher, const Error& err) {
    ::testing::StringMatchResultListener listener;
    EXPECT_FALSE(::testing::ExplainMatchResult(matcher, err, &listener));
    return listener.str();
  };
  const Error gone = Error::Status(grpc::StatusCode::NOT_FOUND, "gone");
  EXPECT_EQ(explain(IsOk(), gone), "whose text is \"gone\"");
  EXPECT_EQ(explain(ErrorText("x"), Error()), "which is no error");
  // The explanation gives the code the error really has, as a number: NOT_FOUND is 5.
  EXPECT_EQ(explain(HasStatus(grpc::StatusCode::INTERNAL), gone), "whose status code is 5");
  EXPECT_EQ(explain(HasStatus(grpc::StatusCode::UNKNOWN), Error::New("plain")),
            "which carries no status code");
  // PrintToString finds the PrintTo overloads by argument-dependent lookup, so they must stay in
  // namespace common beside the types they print.
  EXPECT_EQ(::testing::PrintToString(gone), "error (code 5) \"gone\"");
  EXPECT_EQ(::testing::PrintToString(Error()), "no error");
  EXPECT_EQ(::testing::PrintToString(Result<int>(7)), "value 7");
  // A failed result is printed through the Error overload, so it reads exactly like the bare
  // error.
  EXPECT_EQ(::testing::PrintToString(Result<int>(gone)), "error (code 5) \"gone\"");
  // The two-argument form joins the code's description to the text matcher's own, and a plain
  // string there describes itself as equality.
  EXPECT_EQ(::testing::DescribeMatcher<Error>(HasStatus(grpc::StatusCode::NOT_FOUND, "gone")),
            "is an error of status code 5 whose text is equal to \"gone\"");
}

}  // namespace
}  // namespace common
