// The generic tree every configuration format is read into: null, boolean,
// number (kept as its decimal text), text, sequence and mapping (in file order).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace config_loader {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kText, kSequence, kMapping };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // the number's text or the text itself
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  static Value Null() { return Value{}; }
  static Value Bool(bool b) {
    Value v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return v;
  }
  static Value Number(std::string digits) { return Scalar(Kind::kNumber, std::move(digits)); }
  static Value Text(std::string s) { return Scalar(Kind::kText, std::move(s)); }
  static Value Sequence() { return Scalar(Kind::kSequence, ""); }
  static Value Mapping() { return Scalar(Kind::kMapping, ""); }

  bool is(Kind k) const { return kind == k; }

  // The member of a mapping named exactly `key`, or null.
  const Value* Find(std::string_view key) const {
    for (const auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }

  // Sets `key` in a mapping; a key given again replaces the earlier value in place.
  void Set(std::string key, Value v) {
    for (auto& m : members) {
      if (m.first == key) {
        m.second = std::move(v);
        return;
      }
    }
    members.emplace_back(std::move(key), std::move(v));
  }

 private:
  static Value Scalar(Kind k, std::string s) {
    Value v;
    v.kind = k;
    v.text = std::move(s);
    return v;
  }
};

}  // namespace config_loader
