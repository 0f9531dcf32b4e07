// Conversion of reply numbers to integers: truncation toward zero, with values
// beyond the target's range saturating at its bounds (NaN gives 0).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace logic {

template <typename Int>
Int TruncateToInt(double d) {
  using Limits = std::numeric_limits<Int>;
  if (std::isnan(d)) return 0;
  // -2^(N-1) is exact as a double; 2^(N-1) is the first value above the range.
  constexpr double kMin = static_cast<double>(Limits::min());
  constexpr double kAboveMax = -kMin;
  if (d < kMin) return Limits::min();
  if (d >= kAboveMax) return Limits::max();
  return static_cast<Int>(d);  // truncates toward zero
}

inline int64_t TruncateToInt64(double d) { return TruncateToInt<int64_t>(d); }
inline int32_t TruncateToInt32(double d) { return TruncateToInt<int32_t>(d); }

}  // namespace logic
