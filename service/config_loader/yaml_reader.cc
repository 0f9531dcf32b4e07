/*
 * Loads YAML with yaml-cpp and converts its nodes into a Value, resolving plain scalars itself
 * from their spelling. ReadYaml handles an empty root and passes the rest to Convert, which
 * recurses through sequences directly and through mappings by way of ConvertMapping and Merge.
 * ResolvePlain tries its word lists first, then integers, then floats, and keeps as text what none
 * of them takes. The depth passed along grows with each level and bounds the recursion.
 */
#include "service/config_loader/yaml_reader.h"

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <string>

#include "service/config_loader/json_text.h"
#include "service/config_loader/numbers.h"

namespace config_loader {
namespace {

bool OneOf(const std::string& s, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

// Letters count as 10 to 15 and other characters as 99, so the one test against `base` rejects
// foreign characters and digits too large for it: 8 fails in base 8. The empty check turns away a
// bare sign or a lone 0x.
bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base) return false;
  }
  return true;
}

// An integer with an optional sign and a 0x, 0o, 0b or 0 (octal) prefix, as
// its decimal text; empty when it is not one or does not fit 64 bits.
std::string IntegerText(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // A lone 0 has no prefix and stays decimal. 0x1F goes on as 1F in base 16 (31), 017 as 17 in
  // base 8 (15).
  if (s.size() > 1 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        s.remove_prefix(2);
        break;
      case 'o':
      case 'O':
        base = 8;
        s.remove_prefix(2);
        break;
      case 'b':
      case 'B':
        base = 2;
        s.remove_prefix(2);
        break;
      default:
        base = 8;
        s.remove_prefix(1);
    }
  }
  if (!AllDigits(s, base)) return "";
  uint64_t n = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    // Asks whether n * base + d would pass UINT64_MAX without overflowing in the test itself.
    if (n > (UINT64_MAX - d) / static_cast<uint64_t>(base)) return "";
    n = n * static_cast<uint64_t>(base) + d;
  }
  if (!negative) return std::to_string(n);
  if (n > (uint64_t{1} << 63)) return "";
  // -n as a two's complement 64-bit value (-2^63 included).
  return std::to_string(static_cast<int64_t>(0 - n));
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      // The count is ignored because 1. is a float too, digits having come before the point.
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// Resolves a plain scalar the YAML 1.1 way.
common::Error ResolvePlain(const std::string& s, Value* out) {
  if (OneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    *out = Value::Bool(true);
    return {};
  }
  if (OneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    *out = Value::Bool(false);
    return {};
  }
  if (OneOf(s, {"", "~", "null", "Null", "NULL"})) {
    *out = Value::Text("");
    return {};
  }
  if (OneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF",
                ".nan", ".NaN", ".NAN"})) {
    return common::Error::New("yaml: " + s + " has no decimal form");
  }
  const char c = s[0];
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
    // Underscores are dropped for the number tests only; the fallback to text uses `s`, so 1_000
    // is a number while 1_a keeps its underscore.
    std::string plain;
    for (char ch : s) {
      if (ch != '_') plain += ch;
    }
    if (c != '.') {
      // Integers come before floats so that 64-bit values stay exact and 010 reads as octal 8.
      // What is refused here, such as 08 or a value past 64 bits, is tried as a float next.
      if (std::string n = IntegerText(plain); !n.empty()) {
        *out = Value::Number(n);
        return {};
      }
    }
    double f;
    if (LooksLikeFloat(plain) && ParseFloat(plain, &f).ok()) {
      *out = Value::Number(FormatFloat(f));
      return {};
    }
  }
  *out = Value::Text(s);
  return {};
}

common::Error Convert(const YAML::Node& node, int depth, Value* out);

// Adds the members of the merged mapping (or sequence of mappings) that
// `target` does not have yet; earlier mappings of a sequence win.
common::Error Merge(const YAML::Node& source, int depth, Value* target) {
  std::vector<YAML::Node> maps;
  bool ok = source.IsMap();
  if (ok) maps.push_back(source);
  if (source.IsSequence()) {
    ok = true;
    for (const YAML::Node& item : source) {
      ok = ok && item.IsMap();
      maps.push_back(item);
    }
  }
  if (!ok) {
    return common::Error::New("yaml: line " + std::to_string(source.Mark().line + 1) +
                              ": map merge requires map or sequence of maps as the value");
  }
  for (const YAML::Node& m : maps) {
    Value merged;
    // The depth keeps growing through merges, so a mapping that merges itself ends at the
    // kMaxDepth check.
    if (common::Error err = Convert(m, depth, &merged)) return err;
    for (auto& [key, value] : merged.members) {
      // Find also sees what earlier mappings of the sequence added: {a: 1} followed by {a: 2, b:
      // 3} adds a as 1 and b as 3.
      if (target->Find(key) == nullptr) target->members.push_back({key, std::move(value)});
    }
  }
  return {};
}

common::Error ConvertMapping(const YAML::Node& node, int depth, Value* out) {
  *out = Value::Mapping();
  std::vector<YAML::Node> merges;
  for (const auto& kv : node) {
    const YAML::Node& k = kv.first;
    // yaml-cpp gives plain scalars the tag ? and quoted ones !, so a quoted << is an ordinary key.
    if (k.IsScalar() && k.Tag() == "?" && k.Scalar() == "<<") {
      merges.push_back(kv.second);
      continue;
    }
    Value key;
    if (k.IsNull()) {
      key = Value::Text("");
    } else if (!k.IsScalar()) {
      return common::Error::New("yaml: line " + std::to_string(k.Mark().line + 1) +
                                ": a mapping key must be a scalar");
    } else if (common::Error err = Convert(k, depth, &key)) {
      return err;
    }
    // Keys are compared in resolved form: 16 and 0x10 are the same key, and the later value
    // replaces the earlier one.
    std::string name = key.is(Value::Kind::kBool) ? (key.boolean ? "true" : "false") : key.text;
    Value v;
    if (common::Error err = Convert(kv.second, depth, &v)) return err;
    out->Set(std::move(name), std::move(v));
  }
  // Merges wait until the explicit keys are in, since Merge adds only missing ones; where <<
  // stands in the mapping then makes no difference.
  for (const YAML::Node& m : merges) {
    if (common::Error err = Merge(m, depth, out)) return err;
  }
  return {};
}

common::Error Convert(const YAML::Node& node, int depth, Value* out) {
  // An alias shares its anchor's node, so one inside its own anchor forms a cycle that only this
  // check ends.
  if (depth > kMaxDepth) {
    return common::Error::New("yaml: nesting deeper than " + std::to_string(kMaxDepth) +
                              " levels (or an alias that refers to itself)");
  }
  switch (node.Type()) {
    case YAML::NodeType::Scalar: {
      const std::string& tag = node.Tag();
      if (tag == "!" || tag == "tag:yaml.org,2002:str") {
        *out = Value::Text(node.Scalar());
        return {};
      }
      return ResolvePlain(node.Scalar(), out);
    }
    case YAML::NodeType::Sequence:
      *out = Value::Sequence();
      for (const YAML::Node& item : node) {
        Value v;
        if (common::Error err = Convert(item, depth + 1, &v)) return err;
        out->items.push_back(std::move(v));
      }
      return {};
    case YAML::NodeType::Map:
      return ConvertMapping(node, depth + 1, out);
    default:
      *out = Value::Text("");
      return {};
  }
}

}  // namespace

common::Error ReadYaml(std::string_view text, Value* out) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return common::Error::New(e.what());
  }
  // Must come before Convert, which would make a null root a text instead of a mapping.
  if (root.IsNull() || !root.IsDefined()) {
    *out = Value::Mapping();
    return {};
  }
  return Convert(root, 0, out);
}

}  // namespace config_loader
