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
  // A mapping's key and value (a struct of its own, defined below: std::pair
  // may not hold the type that is still being defined).
  struct Member;

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // the number's text or the text itself
  std::vector<Value> items;
  std::vector<Member> members;

  // The factories and lookups are defined once Member is complete.
  static Value Null();
  static Value Bool(bool b);
  static Value Number(std::string digits);
  static Value Text(std::string s);
  static Value Sequence();
  static Value Mapping();

  bool is(Kind k) const { return kind == k; }

  // The member of a mapping named exactly `key`, or null.
  const Value* Find(std::string_view key) const;

  // Sets `key` in a mapping; a key given again replaces the earlier value in place.
  void Set(std::string key, Value v);

 private:
  static Value Scalar(Kind k, std::string s);
};

struct Value::Member {
  std::string first;
  Value second;
};

inline Value Value::Scalar(Kind k, std::string s) {
  Value v;
  v.kind = k;
  v.text = std::move(s);
  return v;
}

inline Value Value::Null() { return Value{}; }

inline Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

inline Value Value::Number(std::string digits) { return Scalar(Kind::kNumber, std::move(digits)); }
inline Value Value::Text(std::string s) { return Scalar(Kind::kText, std::move(s)); }
inline Value Value::Sequence() { return Scalar(Kind::kSequence, ""); }
inline Value Value::Mapping() { return Scalar(Kind::kMapping, ""); }

inline const Value* Value::Find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

inline void Value::Set(std::string key, Value v) {
  for (Member& m : members) {
    if (m.first == key) {
      m.second = std::move(v);
      return;
    }
  }
  members.push_back(Member{std::move(key), std::move(v)});
}

}  // namespace config_loader
