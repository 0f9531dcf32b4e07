// Minute statistics: once a minute the call statistics (durations of the
// calls and the number of calls refused by load shedding) are taken and reset,
// summarised in a report (rate, average, median and upper percentiles), posted
// as JSON to a collector when one is configured, and written as a stat-level
// log record. The collector runs its own task from Start() (the first call);
// the envelope's call statistics object is the source. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/sync/mutex.h"
#include "service/observability/periodic_task.h"
#include "service/observability/stats_source.h"

namespace observability {

struct MinuteReport {
  std::string name;
  int64_t tm = 0;  // seconds since 1970-01-01 UTC
  int64_t pid = 0;
  float qps = 0;
  int64_t drops = 0;
  float avg = 0, med = 0, t90 = 0, t99 = 0, t99p9 = 0;  // milliseconds
};

// The report of one minute's sample.
MinuteReport ComputeReport(const std::string& name, MinuteSample sample, int64_t tm, int64_t pid);

// The JSON posted to the collector; fields of 32-bit floats in their
// shortest form.
std::string ReportJson(const MinuteReport& r);

// Posts the report to `url` (5 s limit, nothing retried) and logs a failure:
// "write report failed, code: %d, reason: %s" and "submit failed" for an
// answer other than 200, the reason for a transport failure. True when
// accepted.
bool PostReport(const std::string& url, const MinuteReport& r);

class MinuteStats {
 public:
  static constexpr std::chrono::seconds kPeriod{60};

  // `metrics_url` empty: reports are only logged. `period`: the time between
  // reports (tests shorten it).
  MinuteStats(std::string metrics_url, std::shared_ptr<StatsSource> source,
              std::chrono::nanoseconds period = kPeriod);
  MinuteStats(const MinuteStats&) = delete;
  MinuteStats& operator=(const MinuteStats&) = delete;
  // Stops the task without a report (waits for a report in progress).
  ~MinuteStats() = default;

  // Starts the task (the first call): a report every period from now on.
  // Later calls do nothing.
  void Start();
  // Takes, reports and logs once (every period, and from the shutdown hook).
  // Does nothing before Start().
  void Report();

 private:
  const std::string url_;
  const std::shared_ptr<StatsSource> source_;
  const std::chrono::nanoseconds period_;
  std::atomic<bool> started_{false};
  common::Mutex report_mu_;  // one report at a time
  PeriodicTask task_;        // stopped first
};

}  // namespace observability
