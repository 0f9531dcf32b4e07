/*
 * Walks the text one UTF-8 character at a time and copies or escapes each. NextRune decodes,
 * Printable decides whether a character may appear as it is, and Quote picks the escape form.
 */
#include "service/envelope/quote.h"

#include <fmt/format.h>

#include "service/envelope/wire_check.h"

namespace envelope {

namespace {

// Length of the valid UTF-8 character at s[i] (0 when invalid) and its value.
size_t NextRune(std::string_view s, size_t i, char32_t* out) {
  // The first byte only suggests a length. A stray continuation byte such as 0x80 counts as length
  // 2 here and is left for ValidUtf8 to reject.
  auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + len > s.size() || !ValidUtf8(s.substr(i, len))) return 0;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Each further byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *out = c;
  return len;
}

// Controls, spaces other than the plain one, format characters, private use
// and the non-characters do not print.
bool Printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return false;
  if (c == 0x1680 || c == 0x3000 || c == 0xFEFF) return false;
  if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F)) {
    return false;
  }
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFFF9 && c <= 0xFFFB)) return false;
  // The mask catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    size_t len = NextRune(s, i, &c);
    // Only one byte is consumed, so decoding resumes at the very next byte and valid text after a
    // bad byte is kept.
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (Printable(c)) {
          out.append(s.substr(i, len));
        } else if (c < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c <= 0xFFFF) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace envelope
