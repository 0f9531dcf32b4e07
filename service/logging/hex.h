// Lowercase hexadecimal digits of byte arrays (trace and span identifiers),
// from a table of the two digits of every byte value built at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace logging {

struct HexPairs {
  char of[256][2] = {};
  constexpr HexPairs() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      of[b][0] = kDigits[b >> 4];
      of[b][1] = kDigits[b & 0xf];
    }
  }
};
inline constexpr HexPairs kHexPairs{};

// Writes the 2 * N digits of `bytes` to `buf` and returns them.
template <size_t N>
std::string_view HexDigits(const std::array<uint8_t, N>& bytes, char* buf) {
  for (size_t i = 0; i < N; ++i) std::memcpy(buf + 2 * i, kHexPairs.of[bytes[i]], 2);
  return std::string_view(buf, 2 * N);
}

}  // namespace logging
