/*
 * Turns the calls gathered since the last report into one summary, sends it to the collector and
 * logs it. Start() hands Report() to the periodic task, and Report() can also be called directly;
 * a mutex keeps the two from overlapping. The sample leaves the source when it is taken, so each
 * report covers only what came after the one before. Computing, formatting and posting are free
 * functions that work on the report alone.
 */
#include "service/observability/minute_stats.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"
#include "service/observability/http_post.h"

namespace observability {

namespace {

using Ms = std::chrono::duration<double, std::milli>;

// Formats as a float, not a double: 0.1f gives "0.1", where the widened value would show digits
// such as 0.10000000149.
std::string Float32(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

}  // namespace

// The sample is taken by value because its durations are sorted in place.
MinuteReport ComputeReport(const std::string& name, MinuteSample sample, int64_t tm, int64_t pid) {
  MinuteReport r;
  r.name = name;
  r.tm = tm;
  r.pid = pid;
  r.drops = sample.drops;
  auto& d = sample.durations;
  const size_t n = d.size();
  r.qps = static_cast<float>(n) / 60;
  // An empty minute leaves the average and percentiles at 0 and never reaches the division or
  // d.front() below.
  if (n == 0) return r;
  std::chrono::nanoseconds total{0};
  for (auto x : d) total += x;
  // The total is cut to whole milliseconds before dividing, so a single call of 12.5 ms averages
  // 12.
  r.avg = static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(total).count()) /
          static_cast<float>(n);
  // Descending: the k-th largest is d[k - 1]. Each rank is taken from the
  // previous one; once a rank is 0, that value and every higher percentile
  // are the largest duration.
  std::sort(d.begin(), d.end(), std::greater<>());
  auto ms = [](std::chrono::nanoseconds x) { return static_cast<float>(Ms(x).count()); };
  float* values[] = {&r.med, &r.t90, &r.t99, &r.t99p9};
  // Applied one after another with integer division: 250 calls give ranks 125, 25, 2 and 0, so t99
  // is the 2nd largest and t99p9 the largest.
  size_t divisors[] = {2, 5, 10, 10};
  size_t rank = n;
  bool top = false;
  for (int i = 0; i < 4; ++i) {
    rank /= divisors[i];
    // Stays true once set, and keeps d[rank - 1] from wrapping below index 0.
    top = top || rank == 0;
    *values[i] = ms(top ? d.front() : d[rank - 1]);
  }
  return r;
}

std::string ReportJson(const MinuteReport& r) {
  // Only the name goes through the JSON library, for its quotes and escapes; the floats are
  // written by Float32 to keep their short form.
  return "{\"name\":" + nlohmann::json(r.name).dump() + ",\"tm\":" + std::to_string(r.tm) +
         ",\"pid\":" + std::to_string(r.pid) + ",\"qps\":" + Float32(r.qps) +
         ",\"drops\":" + std::to_string(r.drops) + ",\"avg\":" + Float32(r.avg) +
         ",\"med\":" + Float32(r.med) + ",\"t90\":" + Float32(r.t90) +
         ",\"t99\":" + Float32(r.t99) + ",\"t99p9\":" + Float32(r.t99p9) + "}";
}

bool PostReport(const std::string& url, const MinuteReport& r) {
  auto answer =
      PostBody(url, "application/json; charset=utf-8", ReportJson(r), std::chrono::seconds(5));
  if (!answer.ok()) {
    logging::Error(answer.error().text());
    return false;
  }
  if (answer->code != 200) {
    logging::Errorf("write report failed, code: {}, reason: {}", answer->code, answer->status);
    logging::Error("submit failed");
    return false;
  }
  return true;
}

MinuteStats::MinuteStats(std::string metrics_url, std::shared_ptr<StatsSource> source,
                         std::chrono::nanoseconds period)
    : url_(std::move(metrics_url)), source_(std::move(source)), period_(period) {}

void MinuteStats::Start() {
  // The exchange lets exactly one caller through, even when first calls race.
  if (started_.exchange(true)) return;
  task_.Start(period_, [this] { Report(); });
}

void MinuteStats::Report() {
  // Returns before taking the sample, so the source keeps its counts.
  if (!started_.load()) return;
  // Held through the post as well, so a second caller waits for a slow collector.
  common::MutexLock lock(&report_mu_);
  MinuteReport r =
      ComputeReport(source_->name(), source_->TakeAndReset(),
                    static_cast<int64_t>(std::time(nullptr)), static_cast<int64_t>(::getpid()));
  // The result is not used: the sample is already gone from the source, and the log line below is
  // written either way.
  if (!url_.empty()) PostReport(url_, r);
  logging::Statf(
      "({}) - qps: {:.1f}/s, drops: {}, avg time: {:.1f}ms, med: {:.1f}ms, 90th: {:.1f}ms, "
      "99th: {:.1f}ms, 99.9th: {:.1f}ms",
      r.name, r.qps, r.drops, r.avg, r.med, r.t90, r.t99, r.t99p9);
}

}  // namespace observability
