// The outcome window of a breaker: 40 buckets of 250 ms covering the last
// 10 seconds. Each bucket counts the requests that finished in it and how many
// of them were accepted; buckets older than the window no longer count.
// The window moves with the latest time it is given (an earlier time counts
// as that latest one), and keeps its sum as it goes, so a reading costs no
// summation. Thread-safe; one lock, held for one update or one reading.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "common/sync/mutex.h"

namespace breaker {

class RollingWindow {
 public:
  static constexpr int kBuckets = 40;
  static constexpr std::chrono::milliseconds kBucketSpan{250};

  struct Sum {
    int64_t total = 0;
    int64_t accepts = 0;
  };

  void Add(std::chrono::steady_clock::time_point now, bool accepted);
  Sum Reduce(std::chrono::steady_clock::time_point now) const;

 private:
  struct Bucket {
    int64_t total = 0;
    int64_t accepts = 0;
  };

  static int64_t Epoch(std::chrono::steady_clock::time_point now);
  // Moves the window on to `epoch` (the index of a 250 ms span), emptying the
  // buckets that leave it; returns the window's current epoch.
  int64_t Advance(int64_t epoch) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable common::Mutex mu_;
  // Bucket of epoch e is buckets_[e mod kBuckets]; only the epochs
  // (last_ - kBuckets, last_] hold counts, and sum_ is their sum.
  mutable std::array<Bucket, kBuckets> buckets_ ABSL_GUARDED_BY(mu_){};
  mutable Sum sum_ ABSL_GUARDED_BY(mu_);
  mutable int64_t last_ ABSL_GUARDED_BY(mu_) = INT64_MIN;
};

}  // namespace breaker
