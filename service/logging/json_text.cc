#include "service/logging/json_text.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace logging {

namespace {

const char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied into a JSON string as they stand.
struct SpecialTable {
  bool special[256] = {};
  SpecialTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    for (int c = 0x80; c < 0x100; ++c) special[c] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
    special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
    special[static_cast<unsigned char>('&')] = true;
  }
};
const SpecialTable kSpecial;

void AppendUnicodeEscape(unsigned code, std::string* out) {
  char buf[6] = {'\\', 'u', kHex[(code >> 12) & 0xf], kHex[(code >> 8) & 0xf],
                 kHex[(code >> 4) & 0xf], kHex[code & 0xf]};
  out->append(buf, 6);
}

bool Cont(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  unsigned char b0 = at(0);
  if (b0 >= 0xc2 && b0 <= 0xdf) return Cont(at(1)) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    unsigned char b1 = at(1);
    unsigned char lo = b0 == 0xe0 ? 0xa0 : 0x80;
    unsigned char hi = b0 == 0xed ? 0x9f : 0xbf;
    return (b1 >= lo && b1 <= hi && Cont(at(2))) ? 3 : 0;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    unsigned char b1 = at(1);
    unsigned char lo = b0 == 0xf0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xf4 ? 0x8f : 0xbf;
    return (b1 >= lo && b1 <= hi && Cont(at(2)) && Cont(at(3))) ? 4 : 0;
  }
  return 0;
}

// U+2028 and U+2029 break JavaScript readers; they are escaped like HTML characters.
bool IsLineSeparator(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xe2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8;
}

// Appends one special byte (or sequence) at s[i]; returns the bytes consumed.
size_t AppendSpecial(std::string_view s, size_t i, std::string* out) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default: AppendUnicodeEscape(c, out); break;
    }
    return 1;
  }
  if (IsLineSeparator(s, i)) {
    AppendUnicodeEscape(0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1), out);
    return 3;
  }
  size_t n = Utf8Length(s, i);
  if (n == 0) {
    out->append("\\ufffd");
    return 1;
  }
  out->append(s.substr(i, n));
  return n;
}

}  // namespace

void AppendJsonString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (!kSpecial.special[static_cast<unsigned char>(s[i])]) {
      ++i;
      continue;
    }
    out->append(s.substr(run, i - run));
    i += AppendSpecial(s, i, out);
    run = i;
  }
  out->append(s.substr(run));
  out->push_back('"');
}

void AppendInt(int64_t v, std::string* out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

common::Error AppendJsonDouble(double v, std::string* out) {
  if (std::isnan(v)) return common::Error::New("json: unsupported value: NaN");
  if (std::isinf(v)) {
    return common::Error::New(v > 0 ? "json: unsupported value: +Inf"
                                    : "json: unsupported value: -Inf");
  }
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t n = text.size();
  if (sci && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    // e-07 reads e-7
    out->append(text.substr(0, n - 2));
    out->push_back(text[n - 1]);
    return {};
  }
  out->append(text);
  return {};
}

void AppendPlainDouble(double v, std::string* out) {
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  int exp = 0;
  size_t e = sci.find('e');
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (v != 0 && (exp < -4 || exp >= 6)) {
    out->append(sci);
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out->append(buf, res.ptr);
}

common::Error AppendRawJson(std::string_view json, std::string* out) {
  if (!nlohmann::json::accept(json)) {
    return common::Error::New("json: error calling MarshalJSON: invalid JSON value");
  }
  bool in_string = false;
  size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '"') in_string = true;
      out->push_back(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\\':
        out->append(json.substr(i, 2));
        i += 2;
        continue;
      case '"':
        in_string = false;
        out->push_back(c);
        ++i;
        continue;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(static_cast<unsigned char>(c), out);
        ++i;
        continue;
      default:
        if (IsLineSeparator(json, i)) {
          AppendUnicodeEscape(0x2028 | (static_cast<unsigned char>(json[i + 2]) & 1), out);
          i += 3;
          continue;
        }
        out->push_back(c);
        ++i;
    }
  }
  return {};
}

}  // namespace logging
