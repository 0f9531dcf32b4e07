#include "service/logging/duration.h"

#include <fmt/format.h>

#include <cstdint>

namespace logging {

namespace {

// Appends the `prec` low decimal digits of `v` as ".ddd" without trailing
// zeros (nothing when they are all zero); returns v / 10^prec.
uint64_t AppendFrac(std::string* out, uint64_t v, int prec) {
  char digits[9];
  for (int i = prec - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int n = prec;
  while (n > 0 && digits[n - 1] == '0') --n;
  if (n > 0) {
    out->push_back('.');
    out->append(digits, static_cast<size_t>(n));
  }
  return v;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (neg) out.push_back('-');
  if (u == 0) return "0s";
  if (u < 1000000000ULL) {
    int prec;
    const char* unit;
    if (u < 1000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t scale = 1;
    for (int i = 0; i < prec; ++i) scale *= 10;
    out += std::to_string(u / scale);
    AppendFrac(&out, u % scale, prec);
    out += unit;
    return out;
  }
  uint64_t secs = u / 1000000000ULL;
  uint64_t hours = secs / 3600;
  uint64_t minutes = (secs / 60) % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(secs % 60);
  AppendFrac(&out, u % 1000000000ULL, 9);
  out += "s";
  return out;
}

std::string FormatMillis(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Below 10^15 ns the division into a double is close enough that integer
  // rounding to tenths agrees with formatting the double, except at an
  // exact half, which the double decides.
  if (u >= 1000000000000000ULL || u % 100000 == 50000) {
    return fmt::format("{:.1f}ms", static_cast<double>(ns) / 1e6);
  }
  uint64_t tenths = (u + 50000) / 100000;
  char buf[32];
  char* p = buf + sizeof buf;
  *--p = 's';
  *--p = 'm';
  *--p = static_cast<char>('0' + tenths % 10);
  *--p = '.';
  uint64_t whole = tenths / 10;
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (ns < 0) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

}  // namespace logging
