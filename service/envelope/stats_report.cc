/*
 * Ties the minute report to the first recorded call and to the shutdown hooks, and starts the
 * process-wide samplers.
 */
#include "service/envelope/stats_report.h"

#include "service/observability/memory_return.h"
#include "service/observability/metrics.h"
#include "service/observability/usage_stats.h"
#include "service/registration/hooks.h"

namespace envelope {

void StartStatsReport(const std::string& metrics_url, const std::shared_ptr<CallStats>& stats,
                      std::chrono::nanoseconds period) {
  // The shutdown hook keeps the report alive; the first call only starts it
  // while it lives.
  auto report = std::make_shared<observability::MinuteStats>(metrics_url, stats, period);
  stats->OnFirstRecord([weak = std::weak_ptr<observability::MinuteStats>(report)] {
    if (auto r = weak.lock()) r->Start();
  });
  // This capture is the owning reference that lets the weak pointer above lock when the first call
  // comes.
  lifecycle::AddShutdownHook([report] { report->Report(); });
}

void StartProcessStats() {
  // A function-local static is initialised once, even under concurrent calls, so repeated set-ups
  // add no second hook.
  static const bool once = [] {
    observability::StartProcessUsageStats();
    observability::StartMemoryReturn();
    lifecycle::AddShutdownHook(observability::RemoveMetricFamilies);
    return true;
  }();
  (void)once;
}

}  // namespace envelope
