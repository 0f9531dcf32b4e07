/*
 * Parses TOML with toml++ and copies the result, node by node, into a Value. ReadToml has the
 * library parse the whole text first; Convert then walks the tree depth first, building each child
 * in a local Value before adding it to its parent. The first error ends the walk and travels up
 * unchanged, leaving `out` partly filled.
 */
#include "service/config_loader/toml_reader.h"

#include <toml++/toml.h>

#include <cmath>
#include <sstream>
#include <string>

#include "service/config_loader/numbers.h"

namespace config_loader {
namespace {

// Goes through the value's stream operator, which toml++ supplies for dates and times.
template <typename T>
std::string Text(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

common::Error Convert(const toml::node& node, Value* out) {
  switch (node.type()) {
    case toml::node_type::table:
      *out = Value::Mapping();
      for (auto&& [key, child] : *node.as_table()) {
        Value v;
        if (common::Error err = Convert(child, &v)) return err;
        out->Set(std::string(key.str()), std::move(v));
      }
      return {};
    case toml::node_type::array:
      *out = Value::Sequence();
      for (const toml::node& child : *node.as_array()) {
        Value v;
        if (common::Error err = Convert(child, &v)) return err;
        out->items.push_back(std::move(v));
      }
      return {};
    case toml::node_type::string:
      *out = Value::Text(node.as_string()->get());
      return {};
    case toml::node_type::integer:
      *out = Value::Number(std::to_string(node.as_integer()->get()));
      return {};
    case toml::node_type::floating_point: {
      const double f = node.as_floating_point()->get();
      // TOML allows inf and nan as floats, but a Number holds decimal text, so they are refused
      // before FormatFloat sees them.
      if (!std::isfinite(f)) return common::Error::New("toml: " + Text(f) + " has no decimal form");
      *out = Value::Number(FormatFloat(f));
      return {};
    }
    case toml::node_type::boolean:
      *out = Value::Bool(node.as_boolean()->get());
      return {};
    case toml::node_type::date:
      *out = Value::Text(Text(node.as_date()->get()));
      return {};
    case toml::node_type::time:
      *out = Value::Text(Text(node.as_time()->get()));
      return {};
    case toml::node_type::date_time:
      *out = Value::Text(Text(node.as_date_time()->get()));
      return {};
    default:
      *out = Value::Text("");
      return {};
  }
}

}  // namespace

common::Error ReadToml(std::string_view text, Value* out) {
  try {
    toml::table root = toml::parse(text);
    return Convert(root, out);
  } catch (const toml::parse_error& e) {
    // toml++ counts lines and columns from 1, so they go into the message as they are.
    const auto& at = e.source().begin;
    return common::Error::New("toml: line " + std::to_string(at.line) + ", column " +
                              std::to_string(at.column) + ": " + std::string(e.description()));
  }
}

}  // namespace config_loader
