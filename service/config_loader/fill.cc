/*
 * Walks a group's keys against a tree of values and writes the results into an untyped record
 * through the keys' own accessors. Fill starts FillGroup, which hands its keys one by one to
 * FillKey; FillKey picks the value found, the default or clearing, and passes the first two to
 * Convert. Convert comes back to FillGroup for nested groups and lists of groups, with the name so
 * far as prefix for messages. Values are stored as they are converted, so an error leaves the keys
 * before it already written.
 */
#include "service/config_loader/fill.h"

#include <cfloat>
#include <cmath>

#include "common/text/quote.h"
#include "service/config_loader/duration.h"
#include "service/config_loader/json_text.h"
#include "service/config_loader/numbers.h"

namespace config_loader {
using common::ListText;
using common::Quote;
namespace {

using common::Error;
using VK = Value::Kind;

// Folds ASCII letters alone; other bytes, such as those of UTF-8 text, pass unchanged and must
// match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

bool SameLetters(const std::string& a, const std::string& b) {
  // Equal sizes are what make indexing b with a's positions valid below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The member of `mapping` named `name` in any letter case; the last one wins
// when the file spells the same key twice.
const Value* Lookup(const Value& mapping, const std::string& name) {
  const Value* found = nullptr;
  for (const auto& m : mapping.members) {
    if (SameLetters(m.first, name)) found = &m.second;
  }
  return found;
}

// An empty prefix marks the top level, so "Main" stays "Main" there while "Host" below it becomes
// "Main.Host".
std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

Error TypeMismatch(const std::string& name) {
  return Error::New("type mismatch for field " + Quote(name));
}

// A number given for a text or boolean key.
Error TypeMismatchHint(const std::string& name, const char* type) {
  return Error::New("type mismatch for field " + Quote(name) + ", expect " + Quote(type) +
                    ", actual " + Quote(type));
}

// Compares spellings, not numbers: with options 1, 2 and 3, a written 2.0 is refused although it
// equals 2. An empty option list accepts everything.
Error CheckOptions(const Key& key, const Value& v) {
  const auto& options = key.props.options;
  if (options.empty()) return {};
  // A boolean is compared through its spelling, so options for such a key have to be written as
  // true or false.
  const std::string text = v.is(VK::kBool) ? (v.boolean ? "true" : "false") : v.text;
  for (const auto& o : options) {
    if (o == text) return {};
  }
  const std::string shown = v.is(VK::kText) ? Quote(text) : "\"" + text + "\"";
  return Error::New("error: value " + shown + " is not defined in options \"" + ListText(options) +
                    "\"");
}

// Compares as double. An included bound admits the bound itself: with 0 to 1 both included, 1
// passes and 1.01 fails.
Error CheckRange(const Range& r, const std::string& number) {
  double f;
  if (Error err = ParseFloat(number, &f)) return err;
  const bool below = r.min_included ? f < r.min : f <= r.min;
  const bool above = r.max_included ? f > r.max : f >= r.max;
  if (below || above) return Error::New("wrong number range setting");
  return {};
}

Error OutOfWidth(const std::string& number, const char* type, int bits) {
  return Error::New("parsing \"" + number + "\" as " + type + std::to_string(bits) +
                    ": value out of range");
}

// A number for an integer, unsigned or float key: range, options, then conversion.
Error ConvertNumber(const Key& key, const Value& v, bool from_file, Scalar* out) {
  // Defaults skip the range test but not the options test below.
  if (from_file && key.props.range) {
    if (Error err = CheckRange(*key.props.range, v.text)) return err;
  }
  if (Error err = CheckOptions(key, v)) return err;
  if (key.kind == Kind::kInt) {
    int64_t n;
    if (Error err = ParseInt(v.text, &n)) return err;
    // For 8 bits this gives 2^7 - 1 = 127, and -max - 1 = -128 is the lower end. 64 bits take
    // INT64_MAX directly, because shifting by 63 and subtracting would overflow.
    const int64_t max = key.bits >= 64 ? INT64_MAX : (int64_t{1} << (key.bits - 1)) - 1;
    if (n > max || n < -max - 1) return OutOfWidth(std::to_string(n), "int", key.bits);
    *out = n;
  } else if (key.kind == Kind::kUint) {
    uint64_t n;
    if (Error err = ParseUint(v.text, &n)) return err;
    // For 16 bits the limit is 65535. The width test comes first because shifting a 64-bit value
    // by 64 is undefined.
    if (key.bits < 64 && n > (uint64_t{1} << key.bits) - 1) {
      return OutOfWidth(std::to_string(n), "uint", key.bits);
    }
    *out = n;
  } else {
    double f;
    if (Error err = ParseFloat(v.text, &f)) return err;
    // The value is parsed as double, so a float key needs its own limit: 3.4e38 fits, 3.5e38
    // exceeds FLT_MAX.
    if (key.bits == 32 && std::fabs(f) > FLT_MAX) {
      return Error::New("parsing " + Quote(v.text) + " as float32: value out of range");
    }
    *out = f;
  }
  return {};
}

// The sequence or mapping given for a key, as such or as JSON text; `holder`
// keeps a parsed text alive.
Error AsContainer(const Value& given, VK want, const std::string& name, Value* holder,
                  const Value** out) {
  // In this case *out points into the caller's value and holder stays unused.
  if (given.is(want)) {
    *out = &given;
    return {};
  }
  // The order matters: the text must be parsed before holder's kind can be tested. A syntax error
  // in the text is reported as a plain mismatch, without the reader's message.
  if (!given.is(VK::kText) || ReadJson(given.text, holder) || !holder->is(want)) {
    return TypeMismatch(name);
  }
  *out = holder;
  return {};
}

// A null item becomes an empty string, so ["x", null] gives "x" and "". Errors carry the item's
// index, as in tags[0].
Error ConvertTextList(const Value& given, const std::string& name, Scalar* out) {
  Value parsed;
  const Value* v = nullptr;
  if (Error err = AsContainer(given, VK::kSequence, name, &parsed, &v)) return err;
  std::vector<std::string> list;
  for (size_t i = 0; i < v->items.size(); ++i) {
    const Value& item = v->items[i];
    const std::string item_name = name + "[" + std::to_string(i) + "]";
    if (item.is(VK::kNumber)) return TypeMismatchHint(item_name, "string");
    if (!item.is(VK::kText) && !item.is(VK::kNull)) return TypeMismatch(item_name);
    list.push_back(item.text);
  }
  *out = std::move(list);
  return {};
}

// Names keep their letter case here, unlike the record's keys: X-A and x-a are two entries. Errors
// name the whole field, not the entry.
Error ConvertTextMap(const Value& given, const std::string& name, Scalar* out) {
  Value parsed;
  const Value* v = nullptr;
  if (Error err = AsContainer(given, VK::kMapping, name, &parsed, &v)) return err;
  std::map<std::string, std::string> map;
  for (const auto& [k, item] : v->members) {
    if (!item.is(VK::kText) && !item.is(VK::kNull)) return TypeMismatch(name);
    map[k] = item.text;
  }
  *out = std::move(map);
  return {};
}

// Declared ahead because the filling functions call each other: FillGroup, FillKey, Convert,
// FillGroupList and back.
Error FillGroup(const Group& group, const Value& mapping, void* object, const std::string& prefix);

void ClearGroup(const Group& group, void* object);

// A nested group is cleared key by key in place; other kinds use the key's own clear.
void ClearKey(const Key& key, void* object) {
  if (key.kind == Kind::kGroup) {
    ClearGroup(*key.group, key.sub(object));
  } else {
    key.clear(object);
  }
}

void ClearGroup(const Group& group, void* object) {
  for (const Key& key : group.keys) ClearKey(key, object);
}

Error FillGroupList(const Key& key, const Value& given, void* object, const std::string& name) {
  Value parsed;
  const Value* v = nullptr;
  if (Error err = AsContainer(given, VK::kSequence, name, &parsed, &v)) return err;
  // The list gets its final length before element pointers are taken; resizing inside the loop
  // could invalidate them.
  key.resize(object, v->items.size());
  for (size_t i = 0; i < v->items.size(); ++i) {
    const Value& item = v->items[i];
    const std::string item_name = name + "[" + std::to_string(i) + "]";
    void* element = key.element(object, i);
    // A null element is accepted even when the group has required keys: its fields are cleared and
    // no "is not set" error arises.
    if (item.is(VK::kNull)) {
      ClearGroup(*key.group, element);
    } else if (!item.is(VK::kMapping)) {
      return TypeMismatch(item_name);
    } else if (Error err = FillGroup(*key.group, item, element, item_name)) {
      return err;
    }
  }
  return {};
}

// Converts a present value (or a default, from_file false) and stores it.
Error Convert(const Key& key, const Value& v, void* object, const std::string& name,
              bool from_file) {
  Scalar out;
  // Both group kinds return from inside the switch, so the check and the set after it apply to
  // single values, text lists and text maps.
  switch (key.kind) {
    case Kind::kGroup:
      if (!v.is(VK::kMapping)) return TypeMismatch(name);
      return FillGroup(*key.group, v, key.sub(object), name);
    case Kind::kGroupList:
      return FillGroupList(key, v, object, name);
    case Kind::kTextList:
      if (Error err = ConvertTextList(v, name, &out)) return err;
      break;
    case Kind::kTextMap:
      if (Error err = ConvertTextMap(v, name, &out)) return err;
      break;
    case Kind::kDuration: {
      if (!v.is(VK::kText)) return TypeMismatch(name);
      std::chrono::nanoseconds d;
      if (Error err = ParseDuration(v.text, &d)) return err;
      out = d;
      break;
    }
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
      if (!v.is(VK::kNumber)) return TypeMismatch(name);
      if (Error err = ConvertNumber(key, v, from_file, &out)) return err;
      break;
    case Kind::kText:
      if (v.is(VK::kNumber)) return TypeMismatchHint(name, "string");
      if (!v.is(VK::kText)) return TypeMismatch(name);
      if (Error err = CheckOptions(key, v)) return err;
      out = v.text;
      break;
    case Kind::kBool:
      if (v.is(VK::kNumber)) return TypeMismatchHint(name, "bool");
      if (!v.is(VK::kBool)) return TypeMismatch(name);
      if (Error err = CheckOptions(key, v)) return err;
      out = v.boolean;
      break;
  }
  // The check sees the converted value, before it is stored, and it runs for defaults too.
  if (key.props.check) {
    if (Error err = key.props.check(out)) {
      return Error::New("field " + Quote(name) + ": " + err.text());
    }
  }
  key.set(object, out);
  return {};
}

// The default written as a file would write it.
Value DefaultValue(const Key& key) {
  // Callers must have made sure that a default exists, as FillKey does.
  const std::string& text = *key.props.def;
  switch (key.kind) {
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
      return Value::Number(text);
    // A default text other than exactly "true" means false.
    case Kind::kBool:
      return Value::Bool(text == "true");
    default:
      // Lists and maps come through here as well: a default of ["a","b"] is a text that
      // AsContainer later parses as JSON. Durations are texts anyway.
      return Value::Text(text);
  }
}

bool AnyRequired(const Group& group) {
  for (const Key& k : group.keys) {
    if (k.Required()) return true;
  }
  return false;
}

// Decides in a fixed order: the pairing rule, a present value, the default, the optional case,
// then refusal. Moving the default below the optional case would clear keys that have both.
Error FillKey(const Key& key, const Value& mapping, void* object, const std::string& prefix) {
  const std::string name = Join(prefix, key.MessageName());
  const Value* v = Lookup(mapping, key.name);
  bool optional = key.props.optional;
  if (!key.props.with.empty()) {
    const bool base = Lookup(mapping, key.props.with) != nullptr;
    // Presence is compared, not content, so a null counts as provided.
    if (base != (v != nullptr)) {
      return Error::New("values for " + Quote(LowerText(key.props.with)) + " and " +
                        Quote(LowerText(key.name)) + " should be both provided or both not in " +
                        Quote(prefix));
    }
    // Past the pairing test both keys are present or both absent, so absence is legitimate and
    // null may clear the key.
    optional = true;
  }

  if (v != nullptr) {
    if (!v->is(VK::kNull)) return Convert(key, *v, object, name, /*from_file=*/true);
    // An explicit null does not fall back to the default: a key with a default that is not
    // optional is refused here.
    if (!optional) return Error::New("field " + Quote(name) + " mustn't be nil");
    ClearKey(key, object);
    return {};
  }
  if (key.props.def) return Convert(key, DefaultValue(key), object, name, /*from_file=*/false);
  if (optional) {
    ClearKey(key, object);
    return {};
  }
  // Reached when a key is absent, has no default and is not optional.
  switch (key.kind) {
    case Kind::kGroup:
      // A group without required keys may be left out; filling it from an empty mapping still
      // applies the defaults inside it.
      if (AnyRequired(*key.group)) return Error::New(Quote(name) + " is not set");
      return FillGroup(*key.group, Value::Mapping(), key.sub(object), name);
    case Kind::kGroupList:
    case Kind::kTextList:
    case Kind::kTextMap:
      return TypeMismatch(name);
    default:
      return Error::New("field " + Quote(name) + " is not set");
  }
}

Error FillGroup(const Group& group, const Value& mapping, void* object, const std::string& prefix) {
  for (const Key& key : group.keys) {
    // The first failing key ends the walk, so one error is reported even if later keys are wrong
    // too.
    if (Error err = FillKey(key, mapping, object, prefix)) return err;
  }
  return {};
}

}  // namespace

// The record's type is lost in the void pointer, so object must be of the type that group was
// described for.
Error Fill(const Group& group, const Value& mapping, void* object) {
  return FillGroup(group, mapping, object, "");
}

}  // namespace config_loader
