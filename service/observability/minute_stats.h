// Minute statistics: once a minute the call statistics (durations of the
// calls and the number of calls refused by load shedding) are taken and reset,
// summarised in a report (rate, average, median and upper percentiles), posted
// as JSON to a collector when one is configured, and written as a stat-level
// log record. The collector runs its own task from Start(); the envelope's
// call statistics object is the source. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace observability {

// What one minute collected.
struct MinuteSample {
  std::vector<std::chrono::nanoseconds> durations;
  int64_t drops = 0;
};

// The source of the statistics, implemented by the envelope's call
// statistics: hands over what was collected since the previous call and
// starts afresh.
class StatsSource {
 public:
  virtual ~StatsSource() = default;
  virtual MinuteSample TakeAndReset() = 0;
};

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
  // `metrics_url` empty: reports are only logged.
  MinuteStats(std::string name, std::string metrics_url, std::shared_ptr<StatsSource> source);
  ~MinuteStats();  // stops the task without a report

  // Starts the task (the first call); later calls do nothing.
  void Start();
  // Takes, reports and logs once (every minute, and from the shutdown hook).
  // Does nothing before Start().
  void Report();

 private:
  void Loop();

  const std::string name_, url_;
  const std::shared_ptr<StatsSource> source_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false, stopping_ = false;
  std::mutex report_mu_;  // one report at a time
  std::thread thread_;
};

}  // namespace observability
