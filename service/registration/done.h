// The process-wide done signal: set once when SIGTERM arrives, before the
// wrap-up hooks run. Background work that must stop may poll or wait on it.
// Thread-safe.
#pragma once

#include <chrono>

namespace lifecycle {

void SetDone();
// Waits until the signal is set (true) or `limit` passes (false).
bool WaitDone(std::chrono::nanoseconds limit);

}  // namespace lifecycle
