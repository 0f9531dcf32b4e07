// Error values. An Error is either "no error" (the default) or an immutable,
// cheaply copied description: its text, the gRPC status code it carries when it
// is a status, an optional wrapped cause, and an optional numeric detail (for
// example a MySQL error number). Identity matters: shared sentinel errors are
// compared with Is(), which follows the chain of wrapped causes.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Value-or-error result.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
  bool ok() const { return err.ok(); }
};

}  // namespace common
