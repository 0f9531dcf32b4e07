// A URL as failure texts and echoes show it: the password of its user part and
// the value of each query parameter (or a parameter without a name) replaced by
// "xxxxx"; the rest stays as written. A text that is no URL comes back as is.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string RedactedUrl(std::string_view url);

}  // namespace common
