/*
 * Keeps per-span pass counts and response-time sums in a ring of buckets and derives load figures
 * from them. Add maps the time to a span number and that to a bucket, which it resets when it
 * still belongs to an older span. The readers clear nothing: they compare each bucket's span
 * number with the current one and skip those outside their range, so stale buckets drop out by
 * themselves.
 */
#include "service/shedding/pass_window.h"

#include <algorithm>
#include <limits>

namespace shedding {

int64_t PassWindow::Span(std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() /
         kBucketSpan.count();
}

bool PassWindow::Add(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds rt) {
  int64_t span = Span(now);
  // At 12345 ms the span is 123 and the bucket 23.
  Bucket& b = buckets_[static_cast<size_t>(span % kBuckets)];
  int64_t seen = b.span.load(std::memory_order_acquire);
  bool opened = false;
  while (seen < span) {
    // A failed exchange reloads `seen`, so the loop also ends when another thread has claimed this
    // span or a later one; only the winner resets the sums.
    if (b.span.compare_exchange_weak(seen, span, std::memory_order_acq_rel)) {
      b.count.store(0, std::memory_order_relaxed);
      b.rt_ns.store(0, std::memory_order_relaxed);
      seen = span;
      opened = true;
    }
  }
  if (seen != span) return false;  // a later span owns the bucket already
  b.count.fetch_add(1, std::memory_order_relaxed);
  b.rt_ns.fetch_add(rt.count(), std::memory_order_relaxed);
  if (opened) {
    int64_t none = -1;
    first_span_.compare_exchange_strong(none, span, std::memory_order_relaxed);
  }
  return opened;
}

PassWindow::Summary PassWindow::Summarize(std::chrono::steady_clock::time_point now) const {
  const int64_t current = Span(now);
  const int64_t first = first_span_.load(std::memory_order_relaxed);
  Summary s;
  int64_t passes = 0;
  double min_rt = std::numeric_limits<double>::infinity();
  for (const Bucket& b : buckets_) {
    int64_t span = b.span.load(std::memory_order_acquire);
    if (span >= current || span <= current - kBuckets) continue;
    int64_t count = b.count.load(std::memory_order_relaxed);
    if (count <= 0) continue;
    passes += count;
    if (count > s.max_pass) s.max_pass = count;
    double avg = static_cast<double>(b.rt_ns.load(std::memory_order_relaxed)) / 1e6 /
                 static_cast<double>(count);
    if (avg < min_rt) min_rt = avg;
  }
  if (s.max_pass > 0) {
    s.min_rt_ms = min_rt;
    // With 200 as the current span, a first span of 190 gives 10 completed buckets and one of 100
    // gives the full 49.
    int64_t completed = current - std::max(current - kBuckets + 1, first);
    s.mean_pass =
        static_cast<double>(passes) / static_cast<double>(std::max<int64_t>(1, completed));
  }
  return s;
}

double PassWindow::LastSecondRtMs(std::chrono::steady_clock::time_point now) const {
  const int64_t current = Span(now);
  int64_t count = 0, rt_ns = 0;
  for (int64_t span = current - kBucketsPerSecond; span < current; ++span) {
    const Bucket& b = buckets_[static_cast<size_t>(span % kBuckets)];
    if (b.span.load(std::memory_order_acquire) != span) continue;
    count += b.count.load(std::memory_order_relaxed);
    rt_ns += b.rt_ns.load(std::memory_order_relaxed);
  }
  // Weighted by calls, not a mean of the bucket averages.
  return count > 0 ? static_cast<double>(rt_ns) / 1e6 / static_cast<double>(count) : 0;
}

}  // namespace shedding
