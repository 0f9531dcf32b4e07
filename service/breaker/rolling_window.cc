#include "service/breaker/rolling_window.h"

namespace breaker {

int64_t RollingWindow::Epoch(std::chrono::steady_clock::time_point now) {
  return std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()) / kBucketSpan;
}

void RollingWindow::Add(std::chrono::steady_clock::time_point now, bool accepted) {
  int64_t epoch = Epoch(now);
  int64_t slot = ((epoch % kBuckets) + kBuckets) % kBuckets;
  std::lock_guard<std::mutex> lock(mu_);
  Bucket& b = buckets_[slot];
  if (b.epoch != epoch) b = Bucket{epoch, 0, 0};
  ++b.total;
  if (accepted) ++b.accepts;
}

RollingWindow::Sum RollingWindow::Reduce(std::chrono::steady_clock::time_point now) const {
  int64_t epoch = Epoch(now);
  Sum sum;
  std::lock_guard<std::mutex> lock(mu_);
  for (const Bucket& b : buckets_) {
    if (b.epoch <= epoch && b.epoch > epoch - kBuckets) {
      sum.total += b.total;
      sum.accepts += b.accepts;
    }
  }
  return sum;
}

}  // namespace breaker
