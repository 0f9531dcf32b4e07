// Record kinds: the level name each writes and whether it is an error-stream
// record (standard error in console mode).
#pragma once

#include <string_view>

namespace logging {

enum class Level { kDebug, kInfo, kSlow, kError, kStat, kStack, kSevere, kAlert };

// "debug", "info", "slow", "error", "stat", "error" (stack), "fatal" (severe), "alert".
std::string_view LevelName(Level level);
// True for the kinds written to standard error in console mode.
bool ToStderr(Level level);

}  // namespace logging
