// The usage record: every minute, a stat-level record of the process's
// smoothed CPU usage (the CPU sampler) and its memory figures, "CPU: %dm,
// MEMORY: Alloc=%.1fMi, TotalAlloc=%.1fMi, Sys=%.1fMi, NumGC=%d".
//
// The memory figures come from the C library's allocator (mallinfo2): Alloc
// is the bytes in use, Sys the bytes the allocator holds from the system.
// The allocator keeps no running total, so TotalAlloc is estimated: the bytes
// in use at the first reading plus every rise of Alloc seen between readings
// since, a lower bound of what was allocated. Memory is freed, never
// collected, so NumGC is always 0. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/sync/mutex.h"
#include "service/observability/periodic_task.h"

namespace observability {

// One reading of the allocator, in bytes.
struct AllocatorReading {
  uint64_t in_use = 0;
  uint64_t from_system = 0;
};
AllocatorReading ReadAllocator();

// The figures of one usage record, in bytes.
struct MemoryFigures {
  uint64_t alloc = 0;
  uint64_t total_alloc = 0;
  uint64_t sys = 0;
  int64_t num_gc = 0;
};

// Readings of the allocator with the running TotalAlloc estimate.
class MemoryMeter {
 public:
  explicit MemoryMeter(std::function<AllocatorReading()> read = ReadAllocator)
      : read_(std::move(read)) {}
  MemoryFigures Read();

 private:
  std::function<AllocatorReading()> read_;
  common::Mutex mu_;
  bool first_ ABSL_GUARDED_BY(mu_) = true;
  uint64_t last_in_use_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t total_ ABSL_GUARDED_BY(mu_) = 0;
};

// The record's text for the usage `cpu` (thousandths) and the figures.
std::string UsageRecord(int64_t cpu, const MemoryFigures& m);

class UsageStats {
 public:
  static constexpr std::chrono::seconds kPeriod{60};

  UsageStats(std::function<int64_t()> cpu, std::chrono::nanoseconds period = kPeriod,
             std::function<AllocatorReading()> read = ReadAllocator);
  UsageStats(const UsageStats&) = delete;
  UsageStats& operator=(const UsageStats&) = delete;

  // Writes the record every period from now on, until destruction. Once only.
  void Start();
  // Writes the record now.
  void Record();

 private:
  std::function<int64_t()> cpu_;
  std::chrono::nanoseconds period_;
  MemoryMeter meter_;
  PeriodicTask task_;  // stopped first
};

// Once per process: the process's CPU sampler and its usage record every
// minute, both until the process ends.
void StartProcessUsageStats();

}  // namespace observability
