/*
 * Looks up the host name once, on first use, and falls back to random digits if that fails or
 * gives an empty name.
 */
#include "service/logging/host.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <random>

namespace logging {

namespace {

std::string RandomId() {
  std::random_device rd;
  uint64_t v = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  static const char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[v & 0xf];
    v >>= 4;
  }
  return out;
}

std::string ReadHostName() {
  // The last zero byte is withheld from gethostname, so even a cut-off name is terminated.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return RandomId();
  return buf;
}

}  // namespace

const std::string& HostName() {
  static const std::string* name = new std::string(ReadHostName());
  return *name;
}

}  // namespace logging
