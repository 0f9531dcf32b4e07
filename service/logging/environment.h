// What the log system takes from the process around it: the wall and
// monotonic clocks, the local zone, the "caller" of every record, colour in
// the plain encoding and the console descriptors. The defaults are the real
// ones; the log system starts with them and Restart (logging.h) takes others,
// which is how tests make records predictable.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "service/logging/clock.h"

namespace logging {

// A zone at a fixed offset, in place of the process's local zone.
struct FixedZone {
  int offset_seconds = 0;  // east of UTC
  std::string name;        // the abbreviation records show (at most 15 bytes)
};

struct Environment {
  // The wall clock; null: the system clock.
  SysTime (*now)() = nullptr;
  // Milliseconds since the process started; null: the steady clock's.
  int64_t (*mono_millis)() = nullptr;
  // The local zone; none: the process's own.
  std::optional<FixedZone> zone;
  // The "caller" field of every record; empty: the statement that wrote it.
  std::string caller;
  // Whether plain records colour level names; none: decided at start (color.h).
  std::optional<bool> color;
  // Where console records and the fallback output go.
  int out_fd = STDOUT_FILENO;
  int err_fd = STDERR_FILENO;
};

}  // namespace logging
