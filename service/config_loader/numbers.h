// Number texts of the configuration: base-10 parsing with the refusal texts the
// loader reports (`strconv.ParseInt: parsing "1.5": invalid syntax`, "... value
// out of range"), and the plain decimal form of a float (shortest text that
// reads back to the same value, never with an exponent).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/err/error.h"

namespace config_loader {

// An optional sign then decimal digits, as a signed 64-bit value.
common::Error ParseInt(std::string_view text, int64_t* out);
// Decimal digits only (no sign), as an unsigned 64-bit value.
common::Error ParseUint(std::string_view text, uint64_t* out);
// A decimal number with optional fraction and exponent, as a 64-bit float;
// too large a magnitude is refused, too small a one reads as zero.
common::Error ParseFloat(std::string_view text, double* out);

// Shortest fixed-point text of a finite value: 1000 for 1e3, 1 for 1.0, 0.5.
std::string FormatFloat(double v);

}  // namespace config_loader
