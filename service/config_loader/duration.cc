/*
 * Parses durations such as "1h30m" or "-1.5s" into nanoseconds. After an optional sign, each round
 * of the loop consumes a number and its unit and adds them to an unsigned total, with the sign
 * applied last. The output is written only on success.
 */
#include "service/config_loader/duration.h"

#include <cstdint>
#include <string>

#include "common/text/quote.h"

namespace config_loader {
using common::Quote;
namespace {

// 2^63 is the magnitude of the smallest int64, one more than the largest positive value.
constexpr uint64_t kLimit = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Nanoseconds in one `unit`, 0 when the unit is unknown.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
    return 1000;  // µs (micro sign, mu)
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

// Leading digits of *s as an integer; false when it exceeds 2^63.
bool LeadingInt(std::string_view* s, uint64_t* x) {
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // Checked before multiplying, so the product can't wrap around.
    if (*x > kLimit / 10) return false;
    *x = *x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (*x > kLimit) return false;
  }
  s->remove_prefix(i);
  return true;
}

// Leading digits of *s as a fraction x / scale; digits beyond precision are dropped.
void LeadingFraction(std::string_view* s, uint64_t* x, double* scale) {
  size_t i = 0;
  bool overflow = false;
  for (; i < s->size() && IsDigit((*s)[i]); ++i) {
    // Further digits are still consumed, or they would be taken for the unit.
    if (overflow) continue;
    if (*x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = *x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s->remove_prefix(i);
}

}  // namespace

common::Error ParseDuration(std::string_view text, std::chrono::nanoseconds* out) {
  const common::Error invalid = common::Error::New("time: invalid duration " + Quote(text));
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, also as "+0" or "-0".
  if (s == "0") {
    *out = std::chrono::nanoseconds(0);
    return {};
  }
  if (s.empty()) return invalid;

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid;
    uint64_t whole = 0, frac = 0;
    double scale = 1;
    const size_t before = s.size();
    if (!LeadingInt(&s, &whole)) return invalid;
    const bool has_whole = s.size() != before;
    bool has_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t at = s.size();
      LeadingFraction(&s, &frac, &scale);
      has_frac = s.size() != at;
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!has_whole && !has_frac) return invalid;

    // The unit runs up to the next digit or point, so "1h30m" yields "h" and leaves "30m" for the
    // next round.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    const uint64_t unit = UnitNanos(s.substr(0, i));
    if (unit == 0) return invalid;
    s.remove_prefix(i);

    if (whole > kLimit / unit) return invalid;
    whole *= unit;
    // For "1.5h", frac is 5 and scale 10, which adds half an hour in nanoseconds; any part below
    // one nanosecond is cut off.
    if (frac > 0) {
      whole +=
          static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return invalid;
    }
    total += whole;
    if (total > kLimit) return invalid;
  }
  // A total of exactly 2^63 fits only with a minus sign.
  if (!negative && total > kLimit - 1) return invalid;
  *out = std::chrono::nanoseconds(negative ? static_cast<int64_t>(0 - total)
                                           : static_cast<int64_t>(total));
  return {};
}

}  // namespace config_loader
