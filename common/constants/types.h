// The platform's error codes and data-source codes with their text forms.
#pragma once

#include <cstdint>
#include <string>

namespace constants {

using ErrorCode = int64_t;
using DsCode = int64_t;

// The message of `code` from the platform's table, or "未知[<code>]".
std::string ErrorCodeString(ErrorCode code);
// "ovim" for 0, "rux" for 1, "未知[<code>]" otherwise.
std::string DsCodeString(DsCode code);

}  // namespace constants
