/*
 * Renders a parsed JSON value as text in one recursive walk. Each kind appends its form to a
 * single string shared by the whole walk, so nested lists and objects build no strings of their
 * own.
 */
#include "cmd/action/rpc/internal/logic/debugtext.h"

#include "service/logging/json_text.h"

namespace logic {

namespace {

void Append(const JsonValue& v, std::string* out) {
  switch (v.kind()) {
    case JsonValue::Kind::kNull:
      *out += "<nil>";
      return;
    case JsonValue::Kind::kBool:
      *out += *v.boolean() ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
      logging::AppendPlainDouble(*v.number(), out);
      return;
    // Appended without quotes or escapes, so different values can print alike: ["a b"] and
    // ["a","b"] both give [a b].
    case JsonValue::Kind::kString:
      *out += *v.string();
      return;
    case JsonValue::Kind::kArray: {
      *out += '[';
      bool first = true;
      for (const JsonValue& e : *v.array()) {
        // The space goes before each element but the first, so an empty list is "[]".
        if (!first) *out += ' ';
        first = false;
        Append(e, out);
      }
      *out += ']';
      return;
    }
    case JsonValue::Kind::kObject: {
      *out += "map[";
      bool first = true;
      for (const auto& [name, member] : *v.object()) {  // std::map: ascending byte order
        if (!first) *out += ' ';
        first = false;
        *out += name;
        *out += ':';
        Append(member, out);
      }
      *out += ']';
      return;
    }
  }
}

}  // namespace

std::string DebugText(const JsonValue& v) {
  std::string out;
  Append(v, &out);
  return out;
}

}  // namespace logic
