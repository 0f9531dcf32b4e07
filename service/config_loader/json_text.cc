/*
 * Turns the JSON parser's events into one Value tree and writes such a tree back as text. ReadJson
 * runs the parser over a TreeBuilder, whose two stacks hold the open containers and the member
 * name awaiting its value in each. Open pushes onto both, Close pops both and hands the finished
 * container to its parent through Put, and the outermost value ends up in result. Write goes the
 * other way by recursion.
 */
#include "service/config_loader/json_text.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace config_loader {
namespace {

using json = nlohmann::json;

// Builds a Value from the parser's events.
class TreeBuilder : public nlohmann::json_sax<json> {
 public:
  bool null() override { return Put(Value::Null()); }
  bool boolean(bool b) override { return Put(Value::Bool(b)); }
  bool number_integer(number_integer_t v) override { return Put(Value::Number(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) override {
    return Put(Value::Number(std::to_string(v)));
  }
  // The parser's double is dropped in favour of the source text, so 1.0 keeps its spelling.
  // Integers too large for 64 bits arrive here as well and keep their digits.
  bool number_float(number_float_t, const string_t& text) override {
    return Put(Value::Number(text));
  }
  bool string(string_t& s) override { return Put(Value::Text(std::move(s))); }
  // JSON text has no binary values; returning false would stop the parser.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value::Mapping()); }
  // The name waits in the innermost slot until its value is complete, which may be after a whole
  // nested container.
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Value::Sequence()); }
  bool end_array() override { return Close(); }
  // Returning false ends the parse, and ReadJson then picks up the trimmed message from error.
  bool parse_error(std::size_t, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Keep the position and the reason; drop the echo of the text read, which
    // may be part of a secret.
    if (size_t at = error.find("] ");
        error.rfind("[json.exception.", 0) == 0 && at != std::string::npos) {
      error.erase(0, at + 2);
    }
    const std::string echo = "; last read: '" + last_token + "'";
    if (size_t at = error.find(echo); at != std::string::npos) error.erase(at, echo.size());
    return false;
  }

  Value result;
  std::string error;

 private:
  // A finished value has three destinations: the result when nothing is open, the pending name of
  // an open mapping, or the end of an open sequence.
  bool Put(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().is(Value::Kind::kMapping)) {
      stack_.back().Set(keys_.back(), std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }
  bool Open(Value v) {
    // Tested before the push, so 512 open containers are accepted and the next one is refused. The
    // message is set here because a handler that returns false causes no parse_error event.
    if (stack_.size() >= static_cast<size_t>(kMaxDepth)) {
      error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(std::move(v));
    // Arrays get a slot too, though it stays unused, so that both stacks keep the same height and
    // Close can pop them together.
    keys_.emplace_back();
    return true;
  }
  bool Close() {
    // The container must leave the stack before Put runs, or it would be added to itself instead
    // of its parent.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    return Put(std::move(done));
  }

  std::vector<Value> stack_;
  std::vector<std::string> keys_;
};

void WriteString(const std::string& s, std::string* out) {
  *out += '"';
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and do not fall under the control
  // character test.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          *out += buf;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

void Write(const Value& v, std::string* out) {
  switch (v.kind) {
    case Value::Kind::kNull:
      *out += "null";
      break;
    case Value::Kind::kBool:
      *out += v.boolean ? "true" : "false";
      break;
    case Value::Kind::kNumber:
      *out += v.text;
      break;
    case Value::Kind::kText:
      WriteString(v.text, out);
      break;
    case Value::Kind::kSequence:
      *out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) *out += ',';
        Write(v.items[i], out);
      }
      *out += ']';
      break;
    case Value::Kind::kMapping:
      *out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) *out += ',';
        WriteString(v.members[i].first, out);
        *out += ':';
        Write(v.members[i].second, out);
      }
      *out += '}';
      break;
  }
}

}  // namespace

// Text after the first complete value is an error. On failure *out is left as it was.
common::Error ReadJson(std::string_view text, Value* out) {
  TreeBuilder builder;
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return common::Error::New(builder.error.empty() ? "invalid JSON" : builder.error);
  *out = std::move(builder.result);
  return {};
}

std::string WriteJson(const Value& v) {
  std::string out;
  Write(v, &out);
  return out;
}

}  // namespace config_loader
