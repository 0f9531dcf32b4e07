// gMock matchers for common::Error and for the error of a common::Result<T>,
// in the manner of Abseil's status matchers:
//   EXPECT_THAT(err, IsOk());
//   EXPECT_THAT(result, HasStatus(grpc::StatusCode::NOT_FOUND, HasSubstr("gone")));
//   EXPECT_THAT(err, ErrorText("mysql: bad connection"));
// A text matcher may be a plain string (equality). HasStatus sees through
// wrapping, as Error::status_code does.
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "common/err/error.h"

namespace common {

// Failure messages show an error as its code and quoted text.
inline void PrintTo(const Error& err, std::ostream* os) {
  if (err.ok()) {
    *os << "no error";
    return;
  }
  *os << "error ";
  if (auto code = err.status_code()) *os << "(code " << static_cast<int>(*code) << ") ";
  *os << "\"" << err.text() << "\"";
}

// A result shows as its value or its error.
template <typename T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (result.ok()) {
    *os << "value " << ::testing::PrintToString(*result);
  } else {
    PrintTo(result.error(), os);
  }
}

namespace testing {
namespace internal {

inline const Error& ErrorOf(const Error& err) { return err; }
template <typename T>
const Error& ErrorOf(const Result<T>& result) {
  return result.error();
}

}  // namespace internal

MATCHER(IsOk, negation ? "is an error" : "is no error") {
  const Error& err = internal::ErrorOf(arg);
  if (!err.ok()) *result_listener << "whose text is \"" << err.text() << "\"";
  return err.ok();
}

MATCHER_P(ErrorText, text_matcher,
          std::string(negation ? "isn't" : "is") + " an error whose text " +
              ::testing::DescribeMatcher<const std::string&>(text_matcher)) {
  const Error& err = internal::ErrorOf(arg);
  if (err.ok()) {
    *result_listener << "which is no error";
    return false;
  }
  *result_listener << "whose text is \"" << err.text() << "\" ";
  return ::testing::ExplainMatchResult(text_matcher, err.text(), result_listener);
}

MATCHER_P(HasStatus, code,
          std::string(negation ? "isn't" : "is") + " an error of status code " +
              std::to_string(static_cast<int>(code))) {
  const Error& err = internal::ErrorOf(arg);
  auto got = err.status_code();
  if (err.ok()) {
    *result_listener << "which is no error";
  } else if (!got) {
    *result_listener << "which carries no status code";
  } else if (*got != code) {
    *result_listener << "whose status code is " << static_cast<int>(*got);
  }
  return got == code;
}

MATCHER_P2(HasStatus, code, text_matcher,
           std::string(negation ? "isn't" : "is") + " an error of status code " +
               std::to_string(static_cast<int>(code)) + " whose text " +
               ::testing::DescribeMatcher<const std::string&>(text_matcher)) {
  const Error& err = internal::ErrorOf(arg);
  if (!::testing::ExplainMatchResult(HasStatus(code), err, result_listener)) return false;
  *result_listener << "whose text is \"" << err.text() << "\" ";
  return ::testing::ExplainMatchResult(text_matcher, err.text(), result_listener);
}

}  // namespace testing
}  // namespace common
