/*
 * Holds the recording flag; relaxed order suffices because no other data is published through it.
 */
#include "service/observability/metrics_switch.h"

namespace observability {

namespace internal {
std::atomic<bool> metrics_enabled{false};
}  // namespace internal

void EnableMetrics() { internal::metrics_enabled.store(true, std::memory_order_relaxed); }

}  // namespace observability
