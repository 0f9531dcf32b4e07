// The statistics of the service set-up. StartStatsReport wires a server's
// call statistics to the minute report: the cycle starts with the first call
// recorded (before it, nothing is reported), reports every period, and
// reports once more when the shutdown hooks run. StartProcessStats, once per
// process: the CPU sampler with its minute usage record, and the shutdown hook
// that removes the metric families. Both are called by the server's set-up.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "service/envelope/links/call_stats.h"
#include "service/observability/minute_stats.h"

namespace envelope {

// `metrics_url` empty: the reports are only logged.
void StartStatsReport(const std::string& metrics_url, const std::shared_ptr<CallStats>& stats,
                      std::chrono::nanoseconds period = observability::MinuteStats::kPeriod);

void StartProcessStats();

}  // namespace envelope
