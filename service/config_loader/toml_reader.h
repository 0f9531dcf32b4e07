// TOML text to the generic tree: tables become mappings, arrays sequences,
// integers and floats their plain decimal text (1.0 gives 1), dates and times
// their TOML text.
#pragma once

#include <string_view>

#include "common/err/error.h"
#include "service/config_loader/value.h"

namespace config_loader {

common::Error ReadToml(std::string_view text, Value* out);

}  // namespace config_loader
