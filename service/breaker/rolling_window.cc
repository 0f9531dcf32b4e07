/*
 * Counts outcomes in a ring of time buckets while keeping their running sum; both Add and Reduce
 * first advance the window under the lock.
 */
#include "service/breaker/rolling_window.h"

#include "common/sync/mutex.h"

namespace breaker {

int64_t RollingWindow::Epoch(std::chrono::steady_clock::time_point now) {
  return std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()) / kBucketSpan;
}

int64_t RollingWindow::Advance(int64_t epoch) const {
  if (epoch <= last_) return last_;
  // The first test must come first: subtracting INT64_MIN could overflow.
  if (last_ == INT64_MIN || epoch - last_ >= kBuckets) {
    buckets_.fill(Bucket{});
    sum_ = Sum{};
  } else {
    // Going from epoch 100 to 102 clears slots 21 and 22, which held epochs 61 and 62. Skipped
    // epochs are cleared too, or their old counts would stay in the sum.
    for (int64_t e = last_ + 1; e <= epoch; ++e) {
      Bucket& b = buckets_[static_cast<size_t>(((e % kBuckets) + kBuckets) % kBuckets)];
      sum_.total -= b.total;
      sum_.accepts -= b.accepts;
      b = Bucket{};
    }
  }
  last_ = epoch;
  return last_;
}

void RollingWindow::Add(std::chrono::steady_clock::time_point now, bool accepted) {
  const int64_t epoch = Epoch(now);
  common::MutexLock lock(&mu_);
  const int64_t at = Advance(epoch);
  Bucket& b = buckets_[static_cast<size_t>(((at % kBuckets) + kBuckets) % kBuckets)];
  ++b.total;
  ++sum_.total;
  if (accepted) {
    ++b.accepts;
    ++sum_.accepts;
  }
}

RollingWindow::Sum RollingWindow::Reduce(std::chrono::steady_clock::time_point now) const {
  const int64_t epoch = Epoch(now);
  common::MutexLock lock(&mu_);
  Advance(epoch);
  return sum_;
}

}  // namespace breaker
