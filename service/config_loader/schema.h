// The declarative description of a configuration record: for each key its
// name, kind, declared properties (default, allowed values, range, optional
// mark) and the struct member it fills. Groups nest. A description is built
// with GroupOf<S>, which derives each key's kind from the member's C++ type:
//
//   GroupOf<Conf> g;
//   g.Field("Mode", &Conf::Mode, Props().Default("pro").Options({"dev", "pro"}))
//    .Group("Log", &Conf::Log, LogDescription())
//    .GroupList("Nodes", &Conf::Nodes, NodeDescription());
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/err/error.h"
#include "service/config_loader/mask.h"

namespace config_loader {

enum class Kind {
  kText,
  kInt,
  kUint,
  kFloat,
  kBool,
  kDuration,
  kTextList,
  kTextMap,
  kGroup,
  kGroupList
};

struct Range {
  double min = 0;
  double max = 0;
  bool min_included = true;
  bool max_included = true;
};

// A converted value on its way into a member.
using Scalar = std::variant<std::string, int64_t, uint64_t, double, bool, std::chrono::nanoseconds,
                            std::vector<std::string>, std::map<std::string, std::string>>;

// Declared properties of a key, written as a chain:
//   Props().Default("pro").Options({"dev", "pro"}).
// A key with none of default, options, range, optional or with must be
// present in the file (inside its group). A check refuses a converted value
// (a default too) with its reason, which the loader prefixes with the key.
struct Props {
  std::optional<std::string> def;             // default, written as in a file ("1s", "true", "900")
  std::vector<std::string> options;           // allowed values, compared as text
  std::optional<config_loader::Range> range;  // numbers read from the file only
  bool optional = false;                      // absent means the empty value of the kind
  std::string with;                           // optional, but present exactly when this sibling is
  Secret secret = Secret::kNone;              // how the value is hidden when the file text is shown
  std::function<common::Error(const Scalar&)> check;  // a rule of the key's own, none when empty

  Props& Default(std::string v) {
    def = std::move(v);
    return *this;
  }
  // The default taken from a value, such as a member of a default-constructed
  // record, written as a file would write it: true/false, a decimal integer
  // (a count of milliseconds for a std::chrono::milliseconds member), a text,
  // or a duration text in its largest whole unit ("1s", "500ms").
  template <typename T>
  Props& DefaultOf(const T& v) {
    return Default(DefaultText(v));
  }
  Props& Options(std::vector<std::string> v) {
    options = std::move(v);
    return *this;
  }
  Props& Range(double min, double max) {
    range = config_loader::Range{min, max};
    return *this;
  }
  Props& Optional() {
    optional = true;
    return *this;
  }
  Props& With(std::string sibling) {
    with = std::move(sibling);
    return *this;
  }
  Props& Hide(Secret how) {
    secret = how;
    return *this;
  }
  Props& Check(std::function<common::Error(const Scalar&)> f) {
    check = std::move(f);
    return *this;
  }

  bool Declared() const { return def || !options.empty() || range || optional || !with.empty(); }

 private:
  static std::string DefaultText(bool v) { return v ? "true" : "false"; }
  static std::string DefaultText(const std::string& v) { return v; }
  static std::string DefaultText(std::chrono::milliseconds v) { return std::to_string(v.count()); }
  template <typename R, typename P>
  requires(
      !std::is_same_v<std::chrono::duration<R, P>, std::chrono::milliseconds>) static std::string
      DefaultText(std::chrono::duration<R, P> v) {
    return DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  }
  static std::string DurationText(std::chrono::nanoseconds v);
  template <typename T>
  requires std::is_integral_v<T>
  static std::string DefaultText(T v) { return std::to_string(v); }
};

struct Group;

struct Key {
  std::string name;
  Kind kind = Kind::kText;
  int bits = 64;  // width of an integer or float key
  Props props;
  std::shared_ptr<const Group> group;  // kGroup: its keys; kGroupList: an element's keys

  // Scalars, lists of text and text maps: store a value, or the kind's empty value.
  std::function<void(void* object, const Scalar& value)> set;
  std::function<void(void* object)> clear;
  // kGroup: the member object. kGroupList: resize the list, then its element i.
  std::function<void*(void* object)> sub;
  std::function<void(void* object, size_t n)> resize;
  std::function<void*(void* object, size_t i)> element;

  // The name used in messages: lower case when the key declares a property.
  std::string MessageName() const;
  // True when the key's absence refuses its group.
  bool Required() const { return !props.Declared(); }
};

struct Group {
  std::vector<Key> keys;
};

template <typename S>
class GroupOf {
 public:
  // A scalar key, list of text or text map; the kind follows the member type:
  // std::string, bool, integers of any width, float or double,
  // std::chrono::nanoseconds (a duration text), std::chrono::milliseconds (an
  // integer, the count of milliseconds), std::vector<std::string>,
  // std::map<std::string, std::string>.
  template <typename T, typename B>
  requires std::is_base_of_v<B, S> GroupOf& Field(std::string name, T B::*member,
                                                  Props props = {}) {
    Key k = Named(std::move(name), std::move(props));
    k.kind = KindOf<T>();
    if constexpr (std::is_arithmetic_v<T>) k.bits = static_cast<int>(sizeof(T) * 8);
    k.set = [member](void* o, const Scalar& v) { Store(&(static_cast<S*>(o)->*member), v); };
    k.clear = [member](void* o) { static_cast<S*>(o)->*member = T{}; };
    return Push(std::move(k));
  }

  // A nested group held in a member.
  template <typename T, typename B>
  requires std::is_base_of_v<B, S> GroupOf& Group(std::string name, T B::*member,
                                                  const GroupOf<T>& group, Props props = {}) {
    Key k = Named(std::move(name), std::move(props));
    k.kind = Kind::kGroup;
    k.group = group.shared();
    k.sub = [member](void* o) -> void* { return &(static_cast<S*>(o)->*member); };
    return Push(std::move(k));
  }

  // A list of groups held in a std::vector member.
  template <typename E, typename B>
  requires std::is_base_of_v<B, S> GroupOf& GroupList(std::string name, std::vector<E> B::*member,
                                                      const GroupOf<E>& element, Props props = {}) {
    Key k = Named(std::move(name), std::move(props));
    k.kind = Kind::kGroupList;
    k.group = element.shared();
    k.resize = [member](void* o, size_t n) {
      auto& list = static_cast<S*>(o)->*member;
      list.clear();
      list.resize(n);
    };
    k.element = [member](void* o, size_t i) -> void* { return &(static_cast<S*>(o)->*member)[i]; };
    k.clear = [member](void* o) { (static_cast<S*>(o)->*member).clear(); };
    return Push(std::move(k));
  }

  const config_loader::Group& group() const { return *group_; }
  std::shared_ptr<const config_loader::Group> shared() const { return group_; }

 private:
  template <typename T>
  static constexpr Kind KindOf() {
    if constexpr (std::is_same_v<T, std::string>)
      return Kind::kText;
    else if constexpr (std::is_same_v<T, bool>)
      return Kind::kBool;
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
      return Kind::kInt;
    else if constexpr (std::is_integral_v<T>)
      return Kind::kUint;
    else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
      return Kind::kFloat;
    else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>)
      return Kind::kDuration;
    else if constexpr (std::is_same_v<T, std::chrono::milliseconds>)
      return Kind::kInt;  // written as a number of milliseconds
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
      return Kind::kTextList;
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
      return Kind::kTextMap;
    else
      static_assert(sizeof(T) == 0, "no configuration kind for this member type");
  }

  // The loader has checked the value against the key's kind and width.
  template <typename T>
  static void Store(T* target, const Scalar& v) {
    if constexpr (std::is_same_v<T, bool>) {
      *target = std::get<bool>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      *target = static_cast<T>(std::get<int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
      *target = static_cast<T>(std::get<uint64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      *target = static_cast<T>(std::get<double>(v));
    } else if constexpr (std::is_same_v<T, std::chrono::milliseconds>) {
      *target = T(std::get<int64_t>(v));
    } else {
      *target = std::get<T>(v);
    }
  }

  static Key Named(std::string name, Props props) {
    Key k;
    k.name = std::move(name);
    k.props = std::move(props);
    return k;
  }

  GroupOf& Push(Key k) {
    group_->keys.push_back(std::move(k));
    return *this;
  }

  std::shared_ptr<config_loader::Group> group_ = std::make_shared<config_loader::Group>();
};

}  // namespace config_loader
