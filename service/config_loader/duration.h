// Duration texts: an optional sign, then one or more decimal numbers, each with
// an optional fraction and a unit (ns, us or µs, ms, s, m, h), as in 1m30s or
// 1.5h; "0" alone is zero. Anything else is refused with
// `time: invalid duration "<text>"`.
#pragma once

#include <chrono>
#include <string_view>

#include "common/err/error.h"

namespace config_loader {

common::Error ParseDuration(std::string_view text, std::chrono::nanoseconds* out);

}  // namespace config_loader
