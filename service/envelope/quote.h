// A text in double quotes with escapes, as shown in refusal messages: \" and
// \\, \a \b \f \n \r \t \v, \xNN for bytes that are not UTF-8 and for other
// ASCII controls, \uNNNN for characters that do not print.
#pragma once

#include <string>
#include <string_view>

namespace envelope {

std::string Quote(std::string_view s);

}  // namespace envelope
