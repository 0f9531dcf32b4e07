// The throughput window of the load shedder: 50 buckets of 100 ms covering the
// last 5 seconds. Each bucket counts the calls that passed in it and the sum of
// their response times. Lock-free: a bucket is claimed for a new span of time
// by a compare-and-swap on its span number; a few counts that race with that
// claim may be lost, which the estimate tolerates.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace shedding {

class PassWindow {
 public:
  static constexpr int kBuckets = 50;
  static constexpr std::chrono::milliseconds kBucketSpan{100};
  static constexpr int kBucketsPerSecond = 1000 / kBucketSpan.count();

  struct Summary {
    int64_t max_pass = 0;  // the largest pass count of a bucket (0 when empty)
    double mean_pass = 0;  // passes per bucket, empty buckets included
    double min_rt_ms = 0;  // the smallest average response time of a bucket
  };

  // Counts one passed call that finished at `now` after `rt`. True when this
  // call opened the bucket of a new span of time.
  bool Add(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds rt);
  // Over the completed buckets of the window (the current one is still
  // filling); `mean_pass` only over those since the first pass ever, so that
  // a young window does not understate the throughput.
  Summary Summarize(std::chrono::steady_clock::time_point now) const;
  // The average response time of the calls that passed in the last second of
  // completed buckets; 0 when none did.
  double LastSecondRtMs(std::chrono::steady_clock::time_point now) const;

 private:
  struct Bucket {
    std::atomic<int64_t> span{-1};
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> rt_ns{0};
  };
  static int64_t Span(std::chrono::steady_clock::time_point now);

  std::array<Bucket, kBuckets> buckets_;
  std::atomic<int64_t> first_span_{-1};
};

}  // namespace shedding
