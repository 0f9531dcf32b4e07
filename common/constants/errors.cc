/*
 * Pairs a numeric code with a message, taken from the code table unless the caller supplies one,
 * and renders the pair as text or JSON. The predefined records are built once, on first use, and
 * the named accessors pick them by position, so they depend on the order of the code list.
 */
#include "common/constants/errors.h"

#include <iterator>
#include <nlohmann/json.hpp>

namespace constants {

Error::Error(ErrorCode code) : code_(code), message_(ErrorCodeString(code)) {}
Error::Error(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

std::string Error::Text() const { return std::to_string(code_) + " - " + message_; }

std::string Error::Json() const {
  // The ordered variant keeps insertion order, so code is written before msg; plain nlohmann::json
  // would sort the keys.
  nlohmann::ordered_json j;
  j["code"] = code_;
  j["msg"] = message_;
  return j.dump();
}

const std::vector<const Error*>& Predefined() {
  // Positions matter: index 12 must stay 30102 and index 15 must stay 30400, or ErrDatabase and
  // ErrBadRequest return another record.
  static const ErrorCode kCodes[] = {30500, 30509, 10101, 10102, 10103, 10104, 10105, 10106, 10107,
                                     10108, 10109, 30101, 30102, 30103, 30104, 30400, 30401, 30405,
                                     30406, 30407, 30408, 30409, 20001, 20002, 20003, 20004, 30602,
                                     30603, 30604, 20101, 20102, 20103, 20104};
  static const std::vector<Error> values(std::begin(kCodes), std::end(kCodes));
  // The pointers stay valid because values is static and const, so its elements never move.
  static const std::vector<const Error*> all = [] {
    std::vector<const Error*> v;
    for (const Error& e : values) v.push_back(&e);
    return v;
  }();
  return all;
}

const Error& ErrInternal() { return *Predefined()[0]; }
const Error& ErrConnect() { return *Predefined()[1]; }
const Error& ErrUserNotExist() { return *Predefined()[2]; }
const Error& ErrDatabase() { return *Predefined()[12]; }
const Error& ErrBadRequest() { return *Predefined()[15]; }

Error EmptyResult() { return Error(201, "查询结果为空"); }

}  // namespace constants
