/*
 * Combines a single look at the process's variables and standard output with an override read
 * afresh on each call.
 */
#include "service/logging/color.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "service/logging/settings.h"

namespace logging {

namespace {

bool DecideColor() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace

bool ColorOn() {
  // Evaluated before the override is looked at, so even a forced first call fixes the answer used
  // when no override is set.
  static const bool at_start = DecideColor();
  const std::optional<bool>& forced = CurrentSettings().env.color;
  return forced.has_value() ? *forced : at_start;
}

}  // namespace logging
