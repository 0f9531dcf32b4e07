// Where encoded records go: the console, or the five log files.
#pragma once

#include <string_view>

#include "common/err/error.h"
#include "service/logging/level.h"

namespace logging {

class Destination {
 public:
  virtual ~Destination() = default;
  // Writes one encoded record (a whole line) to the place of its kind.
  virtual void Write(Level level, std::string_view line) = 0;
  // Stack records are rate-limited only in the file modes.
  virtual bool LimitsStacks() const = 0;
  // Writes what is pending and releases the destination.
  virtual common::Error Close() = 0;
};

}  // namespace logging
