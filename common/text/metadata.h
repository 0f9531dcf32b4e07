// Texts that gRPC accepts as call metadata (by its own rules) and that an HTTP
// header line can carry unchanged. A call with other metadata is not sent:
// the gRPC library stops the process instead, so outside texts are checked first.
#pragma once

#include <string_view>

namespace common {

// One or more of 0-9 a-z _ . - (gRPC keys are lower case).
bool IsMetadataKey(std::string_view key);

// For a key ending in "-bin" (gRPC encodes such values) any bytes but CR, LF
// and NUL; for any other key printable ASCII only, 0x20 to 0x7E.
bool IsMetadataValue(std::string_view key, std::string_view value);

}  // namespace common
