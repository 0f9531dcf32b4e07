// The signal watcher: one thread that waits for SIGTERM, SIGUSR1 and SIGUSR2,
// which are blocked in every other thread, and handles them one at a time.
// SIGTERM runs the shutdown sequence (done signal, default action back for a
// second SIGTERM, wrap-up hooks, shutdown hooks after 1 s, forced end after
// 5.5 s, with the log output flushed first for at most half a second);
// SIGUSR1 writes a stack dump; SIGUSR2 toggles profiling. Every other signal
// keeps its default action (SIGINT until profiling first starts).
#pragma once

#include <string>

namespace lifecycle {

// Blocks the watched signals in the calling thread and starts the watcher.
// Call once, first in main, before any other thread exists, so that every
// thread started later inherits the blocked set. `program` is argv[0].
void StartSignalWatcher(const std::string& program);

}  // namespace lifecycle
