// Plain text forms of generic JSON values, as the operations print and log
// them: numbers in shortest form, texts unquoted, objects with sorted members.
#pragma once

#include <string>

#include "cmd/action/rpc/internal/logic/jsonvalue.h"

namespace logic {

// Debug text: "<nil>", true/false, a number in the shortest decimal form that
// reads back as the same value, in exponent form when the decimal exponent is
// below -4 or 6 or more (200, 200.7, 1e+06, 1e-05), the text itself, "[a b]"
// for a list and "map[k1:v1 k2:v2]" for an object (members in ascending order).
std::string DebugText(const JsonValue& v);

}  // namespace logic
