#include "service/config_loader/numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text/quote.h"

namespace config_loader {
using common::Quote;
namespace {

common::Error SyntaxError(const char* fn, std::string_view text) {
  return common::Error::New(std::string("strconv.") + fn + ": parsing " + Quote(text) +
                            ": invalid syntax");
}

common::Error RangeError(const char* fn, std::string_view text) {
  return common::Error::New(std::string("strconv.") + fn + ": parsing " + Quote(text) +
                            ": value out of range");
}

// Digits of `digits` (already without sign) as a magnitude of at most `limit`.
// Returns 0 on success, 1 on a bad character, 2 when the value is too large.
int Magnitude(std::string_view digits, uint64_t limit, uint64_t* out) {
  if (digits.empty()) return 1;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 1;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (limit - d) / 10) return 2;
    n = n * 10 + d;
  }
  *out = n;
  return 0;
}

}  // namespace

common::Error ParseInt(std::string_view text, int64_t* out) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t n = 0;
  switch (Magnitude(digits, limit, &n)) {
    case 1:
      return SyntaxError("ParseInt", text);
    case 2:
      return RangeError("ParseInt", text);
  }
  *out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return {};
}

common::Error ParseUint(std::string_view text, uint64_t* out) {
  switch (Magnitude(text, UINT64_MAX, out)) {
    case 1:
      return SyntaxError("ParseUint", text);
    case 2:
      return RangeError("ParseUint", text);
  }
  return {};
}

common::Error ParseFloat(std::string_view text, double* out) {
  std::string_view body = text;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  const size_t first = !body.empty() && body[0] == '-' ? 1 : 0;
  if (body.size() <= first || !(body[first] == '.' || (body[first] >= '0' && body[first] <= '9'))) {
    return SyntaxError("ParseFloat", text);  // also keeps out inf and nan
  }
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (end != body.data() + body.size()) return SyntaxError("ParseFloat", text);
  if (ec == std::errc::result_out_of_range) {
    // Either beyond the largest float (refused) or below the smallest (zero).
    std::string copy(body);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return RangeError("ParseFloat", text);
  } else if (ec != std::errc()) {
    return SyntaxError("ParseFloat", text);
  }
  *out = v;
  return {};
}

std::string FormatFloat(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

}  // namespace config_loader
