// Generic JSON values: the decoded form of a log service reply. Every JSON
// number is a double (200, 200.0 and 2e2 alike); null is kept as a kind of its
// own so that it can be printed, but Member() reads it as absent.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/err/error.h"

namespace logic {

class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

class JsonValue {
 public:
  // In the order of the alternatives below.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;  // null
  explicit JsonValue(bool b) : v_(b) {}
  explicit JsonValue(double d) : v_(d) {}
  explicit JsonValue(std::string s) : v_(std::move(s)) {}
  explicit JsonValue(JsonArray a) : v_(std::move(a)) {}
  explicit JsonValue(JsonObject o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // Each returns nullptr when the value is of another kind.
  const bool* boolean() const { return std::get_if<bool>(&v_); }
  const double* number() const { return std::get_if<double>(&v_); }
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const JsonArray* array() const { return std::get_if<JsonArray>(&v_); }
  const JsonObject* object() const { return std::get_if<JsonObject>(&v_); }
  JsonArray* mutable_array() { return std::get_if<JsonArray>(&v_); }
  JsonObject* mutable_object() { return std::get_if<JsonObject>(&v_); }

 private:
  std::variant<std::monostate, bool, double, std::string, JsonArray, JsonObject> v_;
};

// The member `name` of `obj` by exact name; nullptr when absent or null.
const JsonValue* Member(const JsonObject& obj, std::string_view name);

// The word naming a kind: "<nil>", "bool", "float64", "string", "slice", "map".
std::string_view KindName(JsonValue::Kind kind);

// Nesting deeper than this fails the decoding: destroying and printing a
// value recurse once per level, and a reply must not exhaust a thread's stack.
inline constexpr int kMaxJsonDepth = 1000;

// Decodes `text` as exactly one JSON value, whitespace around it allowed. An
// empty text, anything after the value, invalid JSON or a number beyond the
// range of a double fail. So does a text of more than `max_values` values
// (each scalar, array and object counts one): decoding stops at the first
// value past the budget, with RESOURCE_EXHAUSTED "log service reply has more
// than <max_values> values".
common::Error DecodeJson(std::string_view text, std::size_t max_values, JsonValue* out);

}  // namespace logic
