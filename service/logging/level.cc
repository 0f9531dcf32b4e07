/*
 * Derives a record's written level name and its output stream from its kind alone, with no state.
 */
#include "service/logging/level.h"

namespace logging {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kSlow:
      return "slow";
    case Level::kError:
      return "error";
    case Level::kStat:
      return "stat";
    // A stack record reads as an error, so both kinds write the same name.
    case Level::kStack:
      return "error";
    case Level::kSevere:
      return "fatal";
    case Level::kAlert:
      return "alert";
  }
  return "info";
}

bool ToStderr(Level level) {
  return level != Level::kDebug && level != Level::kInfo && level != Level::kStat;
}

}  // namespace logging
