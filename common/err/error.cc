/*
 * Implements errors as shared pointers to immutable records, where a null pointer means no error.
 * Wrapping links a new record to the cause's record, and the lookups for code, detail and identity
 * walk that chain from the outermost record inwards.
 */
#include "common/err/error.h"

#include <cstdio>
#include <cstdlib>

namespace common {

namespace {
// text() returns a reference, so the no-error case needs a string that outlives the call.
const std::string kEmpty;
}

// Each call allocates a new record, so two errors with equal texts are still different under Is()
// and ==.
Error Error::New(std::string text) {
  return Error(
      std::make_shared<const Rep>(Rep{std::move(text), std::nullopt, std::nullopt, nullptr}));
}

Error Error::Status(grpc::StatusCode code, std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), code, std::nullopt, nullptr}));
}

// The cause's code is not copied: the wrapper is no status itself, yet status_code() finds the
// code through the chain.
Error Error::Wrap(std::string text, const Error& cause) {
  return Error(
      std::make_shared<const Rep>(Rep{std::move(text), std::nullopt, std::nullopt, cause.rep_}));
}

Error Error::WithDetail(std::string text, long long detail) {
  return Error(std::make_shared<const Rep>(Rep{std::move(text), std::nullopt, detail, nullptr}));
}

const std::string& Error::text() const { return rep_ ? rep_->text : kEmpty; }

bool Error::is_status() const { return rep_ && rep_->code.has_value(); }

std::optional<grpc::StatusCode> Error::status_code() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->code) return r->code;
  }
  return std::nullopt;
}

bool Error::Is(const Error& target) const {
  // No error matches only no error; the loop below could never report that match.
  if (!target.rep_) return !rep_;
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
  }
  return false;
}

std::optional<long long> Error::detail() const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r->detail) return r->detail;
  }
  return std::nullopt;
}

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

namespace internal {

void DieReadingValueOf(const Error& err) {
  std::fprintf(stderr, "common::Result: the value of a failed result was read (error: %s)\n",
               err.text().c_str());
  std::abort();
}

Error ResultBuiltFromNoError() {
  return Error::Status(grpc::StatusCode::INTERNAL, "common::Result built from no error");
}

}  // namespace internal

}  // namespace common
