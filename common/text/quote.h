// Text forms used in refusal messages: a double-quoted text with escapes
// (backslash before " and \, \n \t and friends for control characters, \xNN for
// bytes that are not UTF-8, \uNNNN for characters that do not print), and a
// list written as its elements in square brackets separated by single spaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

std::string Quote(std::string_view s);
std::string ListText(const std::vector<std::string>& items);

}  // namespace common
