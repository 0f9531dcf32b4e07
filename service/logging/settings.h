// The process-wide settings of the log system and its current destination.
// Both are fixed by set-up and close and read on every record: each is
// swapped whole, atomically, and a replaced one is kept (never freed),
// because a writer may still hold it. Readers need no lock; swaps happen
// under the set-up lock (lifecycle.cc).
#pragma once

#include <cstdint>

#include "service/logging/destination.h"
#include "service/logging/environment.h"
#include "service/logging/level.h"
#include "service/logging/time_layout.h"

namespace logging {

enum Threshold { kDebugThreshold = 0, kInfoThreshold, kErrorThreshold, kSevereThreshold };

// Read on every record; replaced as a whole, never modified.
struct Settings {
  int threshold = kDebugThreshold;
  bool plain_encoding = false;
  bool stat = true;
  uint32_t max_content = 0;
  const TimeLayout* layout = &DefaultTimeLayout();
  int64_t stack_cooldown_ms = 100;
  Environment env;
};

const Settings& CurrentSettings();
// Installs `s` (taking it) in place of the current settings.
void ReplaceSettings(Settings* s);

Destination& CurrentDestination();
// Installs `d` (taking it) and returns the destination it replaces, which
// stays alive.
Destination* ReplaceDestination(Destination* d);

// Whether records of `level` are written under `s`.
inline bool Enabled(const Settings& s, Level level) {
  switch (level) {
    case Level::kDebug:
      return s.threshold <= kDebugThreshold;
    case Level::kInfo:
      return s.threshold <= kInfoThreshold;
    case Level::kStat:
      return s.stat && s.threshold <= kInfoThreshold;
    case Level::kSlow:
    case Level::kError:
    case Level::kStack:
      return s.threshold <= kErrorThreshold;
    case Level::kSevere:
    case Level::kAlert:
      return true;
  }
  return true;
}

}  // namespace logging
