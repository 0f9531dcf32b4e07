// Values a record carries: its content when it is not text, and the values
// of its fields.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace logging {

// JSON text inserted as a value (for contents and fields that are not text).
struct RawJson {
  std::string json;
};

// A field value or a non-text content.
using Value = std::variant<std::string, int64_t, double, bool, RawJson>;

struct Field {
  std::string key;
  Value value;
};

}  // namespace logging
