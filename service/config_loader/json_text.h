// JSON text to and from the generic tree. Reading keeps every number exactly as
// written (1.0 stays 1.0), keeps object members in file order (a repeated name
// keeps the later value) and refuses nesting deeper than kMaxDepth. Writing is
// compact and emits numbers from their text.
#pragma once

#include <string>
#include <string_view>

#include "common/err/error.h"
#include "service/config_loader/value.h"

namespace config_loader {

inline constexpr int kMaxDepth = 512;

// The reader's message on a syntax error names the line and column, never the
// offending text.
common::Error ReadJson(std::string_view text, Value* out);
std::string WriteJson(const Value& v);

}  // namespace config_loader
