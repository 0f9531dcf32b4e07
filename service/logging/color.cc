#include "service/logging/color.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "service/logging/test_hooks.h"

namespace logging {

namespace {

bool DecideColor() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

std::atomic<int> g_forced{-1};  // -1: not forced, else 0 or 1

}  // namespace

bool ColorOn() {
  static const bool at_start = DecideColor();
  int forced = g_forced.load(std::memory_order_relaxed);
  return forced < 0 ? at_start : forced == 1;
}

namespace testhooks {
void SetColor(std::optional<bool> on) {
  g_forced.store(on.has_value() ? (*on ? 1 : 0) : -1, std::memory_order_relaxed);
}
}  // namespace testhooks

}  // namespace logging
