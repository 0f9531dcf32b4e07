// The process-wide metrics switch: off at start, switched on for good when the
// metrics endpoint or the dev server's metrics route starts. While it is off
// no metric is recorded; the check is one relaxed atomic load.
#pragma once

#include <atomic>

namespace observability {

namespace internal {
extern std::atomic<bool> metrics_enabled;
}  // namespace internal

inline bool MetricsEnabled() { return internal::metrics_enabled.load(std::memory_order_relaxed); }
void EnableMetrics();

}  // namespace observability
