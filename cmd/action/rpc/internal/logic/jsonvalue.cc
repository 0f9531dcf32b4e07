/*
 * Decodes JSON text into JsonValue trees and looks up their members. DecodeJson feeds the text to
 * a SAX parser, whose events drive a Builder: scalars go straight into the innermost open
 * container, while arrays and objects wait on a stack until they close and then move into their
 * parent. A handler that returns false stops the parse, and the Builder then holds the reason. The
 * finished tree is handed over only after a successful parse.
 */
#include "cmd/action/rpc/internal/logic/jsonvalue.h"

#include <grpcpp/support/status_code_enum.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace logic {

const JsonValue* Member(const JsonObject& obj, std::string_view name) {
  // The map's std::less<> comparator lets find take the view directly, without building a
  // std::string.
  auto it = obj.find(name);
  if (it == obj.end() || it->second.is_null()) return nullptr;
  return &it->second;
}

std::string_view KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "<nil>";
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      return "float64";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "slice";
    case JsonValue::Kind::kObject:
      return "map";
  }
  return "<nil>";
}

namespace {

using Json = nlohmann::json;

// Builds JsonValues straight from the parser's events, so numbers never pass
// through an integer form and a repeated member name simply overwrites. Every
// value is counted as it starts, and the parse stops at the first one past
// the budget, before it is built.
class Builder : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(std::size_t max_values) : max_values_(max_values) {}

  bool null() override { return Add(JsonValue()); }
  bool boolean(bool v) override { return Add(JsonValue(v)); }
  bool number_integer(number_integer_t v) override {
    // The conversion rounds integers that a double cannot hold: 9007199254740993 becomes
    // 9007199254740992.
    return Add(JsonValue(static_cast<double>(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return Add(JsonValue(static_cast<double>(v)));
  }
  bool number_float(number_float_t v, const string_t& text) override {
    if (!std::isfinite(v)) return Fail("number " + text + " is out of range");
    return Add(JsonValue(static_cast<double>(v)));
  }
  bool string(string_t& v) override { return Add(JsonValue(std::move(v))); }
  bool binary(binary_t&) override { return Fail("unexpected binary value"); }
  bool start_object(std::size_t) override { return Open(JsonValue(JsonObject())); }
  bool key(string_t& k) override {
    // The name waits in the object's own frame, so it is still there when a nested container
    // closes and becomes this member's value.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(JsonValue(JsonArray())); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    std::string text = ex.what();
    // Only a text that starts with '[' and contains "] " is cut; any other message stays whole.
    if (auto pos = text.find("] "); !text.empty() && text[0] == '[' && pos != std::string::npos) {
      text.erase(0, pos + 2);
    }
    return Fail(text);
  }

  common::Error error() const {
    // Running out of budget sets a flag and no text, so it must be tested before error_, or it
    // would be reported as plain invalid JSON.
    if (over_budget_) {
      return common::Error::Status(
          grpc::StatusCode::RESOURCE_EXHAUSTED,
          "log service reply has more than " + std::to_string(max_values_) + " values");
    }
    return common::Error::New(error_.empty() ? "invalid JSON" : error_);
  }
  JsonValue& result() { return result_; }

 private:
  struct Frame {
    JsonValue value;
    std::string key;
  };

  // Counting comes first, so a value past the budget is never stored.
  bool Add(JsonValue v) { return Count() && Place(std::move(v)); }
  bool Place(JsonValue v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    // The stack was found non-empty above, and its frames hold only arrays or objects, so if
    // mutable_array gives null, mutable_object does not.
    Frame& top = stack_.back();
    if (JsonArray* a = top.value.mutable_array()) {
      a->push_back(std::move(v));
    } else {
      // Moving the key out is fine because the next member's key event sets it again before its
      // value arrives.
      top.value.mutable_object()->insert_or_assign(std::move(top.key), std::move(v));
    }
    return true;
  }
  bool Open(JsonValue container) {
    if (!Count()) return false;
    // The check precedes the push: with 999 containers open the 1000th is accepted, and the 1001st
    // is refused.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      return Fail("exceeded max depth of " + std::to_string(kMaxJsonDepth));
    }
    stack_.push_back(Frame{std::move(container), {}});
    return true;
  }
  bool Close() {
    // The frame is popped before placing, so that Place sees the parent on top, or an empty stack
    // for the outermost value. Place is called directly because Open has already counted the
    // container.
    JsonValue done = std::move(stack_.back().value);
    stack_.pop_back();
    return Place(std::move(done));
  }
  bool Count() {
    if (values_ < max_values_) {
      ++values_;
      return true;
    }
    over_budget_ = true;
    return false;
  }
  bool Fail(std::string text) {
    // The first cause is kept; a later one does not replace it.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  const std::size_t max_values_;
  std::size_t values_ = 0;
  bool over_budget_ = false;
  // Open containers, outermost first; empty before the first one opens and again once the
  // outermost closes.
  std::vector<Frame> stack_;
  JsonValue result_;
  std::string error_;
};

}  // namespace

common::Error DecodeJson(std::string_view text, std::size_t max_values, JsonValue* out) {
  Builder builder(max_values);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  // On failure *out is left as it was, since the partial tree stays in the builder.
  if (!ok) return builder.error();
  *out = std::move(builder.result());
  return {};
}

}  // namespace logic
