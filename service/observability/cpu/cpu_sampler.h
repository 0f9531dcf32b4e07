// The process's CPU usage in thousandths of its processor allowance, sampled
// every 250 ms from its control group and smoothed (each sample moves the
// value 5 % of the way towards itself). The allowance is the number of
// processors in the group's processor set, or the group's quota divided by
// its period when that is smaller. A failed reading gives a sample of 0.
// Usage() is lock-free and may be read from any thread; Sample() is called by
// one thread at a time (the background task, or a test).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "service/observability/cpu/cpu_reader.h"
#include "service/observability/periodic_task.h"

namespace observability {

class CpuSampler {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit CpuSampler(CpuReader reader);
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;

  // Takes one sample now, folds it into the smoothed value and returns the
  // sample itself.
  int64_t Sample();
  // The smoothed usage.
  int64_t Usage() const { return usage_.load(std::memory_order_relaxed); }

  // Samples every kInterval on a thread of its own until destruction.
  void Start();

 private:
  struct Readings {
    uint64_t group = 0;
    uint64_t host = 0;
  };
  // Reads the counters; false when any of them fails.
  bool Read(Readings* out) const;

  CpuReader reader_;
  bool have_previous_ = false;
  Readings previous_;
  std::atomic<int64_t> usage_{0};
  PeriodicTask task_;  // stopped first
};

// The process's sampler over the real system, started on first use.
CpuSampler& ProcessCpu();
// Shorthand for ProcessCpu().Usage().
int64_t CpuUsage();

}  // namespace observability
