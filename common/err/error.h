// Error values. An Error is either "no error" (the default) or an immutable,
// cheaply copied description: its text, the gRPC status code it carries when it
// is a status, an optional wrapped cause, and an optional numeric detail (for
// example a MySQL error number). Identity matters: shared sentinel errors are
// compared with Is(), which follows the chain of wrapped causes. A Result<T>
// holds a value or an error, never both.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace common {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A plain error with the given text.
  static Error New(std::string text);
  // A gRPC status error: the peer sees exactly this code and message.
  static Error Status(grpc::StatusCode code, std::string message);
  // An error whose text is `text` and which wraps `cause` (Is/StatusCode see through it).
  static Error Wrap(std::string text, const Error& cause);
  // A plain error carrying a numeric detail, e.g. a server error number.
  static Error WithDetail(std::string text, long long detail);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full text ("" when no error).
  const std::string& text() const;
  // True when this error is a gRPC status itself (not merely wrapping one).
  bool is_status() const;
  // The code of this status, or of the first status found along the wrapped
  // causes; nullopt when there is none.
  std::optional<grpc::StatusCode> status_code() const;
  // True when `target` is this error or one of its wrapped causes (by identity).
  bool Is(const Error& target) const;
  // The numeric detail of this error or the first cause that has one.
  std::optional<long long> detail() const;
  // The directly wrapped cause (no error when none).
  Error cause() const;

  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string text;
    std::optional<grpc::StatusCode> code;
    std::optional<long long> detail;
    std::shared_ptr<const Rep> cause;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

namespace internal {
// Ends the process with a message naming `err`: the value of a failed Result
// was read.
[[noreturn]] void DieReadingValueOf(const Error& err);
// What a Result built from no error holds instead (see Result(Error)).
Error ResultBuiltFromNoError();
}  // namespace internal

// A value of type T or an error, never both, in the manner of Abseil's
// StatusOr. A function returns either `return value;` or `return err;`:
//   common::Result<int> r = Parse(text);
//   if (!r.ok()) return r.error();
//   Use(*r);
// Reading the value of a failed result ends the process; a caller checks ok()
// first or says what it means with value_or().
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // A result holding `value` (anything T can be implicitly built from).
  template <typename U = T, std::enable_if_t<!std::is_same_v<std::remove_cvref_t<U>, Result> &&
                                                 !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                                                 std::is_convertible_v<U&&, T>,
                                             int> = 0>
  Result(U&& value) : value_(std::forward<U>(value)) {}

  // A failed result holding `err`, which must be an error. Building one from
  // no error is a fault of the caller: it asserts in debug builds, and in
  // release builds the result holds an INTERNAL error saying so.
  Result(Error err) : err_(std::move(err)) {
    assert(!err_.ok() && "common::Result built from no error");
    if (err_.ok()) err_ = internal::ResultBuiltFromNoError();
  }

  bool ok() const { return value_.has_value(); }
  // The error; no error when the result holds a value.
  const Error& error() const { return err_; }

  // The value. Reading it from a failed result ends the process.
  T& value() & {
    if (!ok()) internal::DieReadingValueOf(err_);
    return *value_;
  }
  const T& value() const& {
    if (!ok()) internal::DieReadingValueOf(err_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) internal::DieReadingValueOf(err_);
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when the result failed.
  template <typename U>
  T value_or(U&& fallback) const& {
    return ok() ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }
  template <typename U>
  T value_or(U&& fallback) && {
    return ok() ? std::move(*value_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace common
