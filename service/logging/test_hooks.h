// Test-only controls of the process-wide log system: a fixed clock and zone,
// a fixed caller, forced colour, console capture, and a full reset.
// Call them only while no other thread is writing records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/logging/clock.h"

namespace logging::testhooks {

// Replaces the wall clock and the monotonic clock (milliseconds since start);
// nullptr restores the real one.
void SetClock(SysTime (*now)(), int64_t (*mono_millis)());
// Makes the local zone a fixed offset (seconds east of UTC) with the given name.
void SetFixedZone(int offset_seconds, const std::string& name);
// Back to the process's own local zone.
void ClearFixedZone();
// Every "caller" field reads `caller`; empty restores the real source location.
void SetCaller(const std::string& caller);
// Forces colour on or off in plain encoding; nullopt restores the decision at start.
void SetColor(std::optional<bool> on);
// Console records (and the fallback output) go to these descriptors; -1 restores 1 and 2.
void SetConsoleFds(int out_fd, int err_fd);
// Closes any file destination and returns the log system to its state before set-up
// (console, JSON, threshold "debug", set-up allowed again, stack cool-down cleared).
void Reset();
// Waits until every background compression and removal task has finished.
void WaitFollowUps();

}  // namespace logging::testhooks
