// Per-minute counts of the load shedder: calls seen, passed and dropped. Once
// a minute they are written as a stat record and reset:
// "(rpc) shedding_stat [1m], cpu: …, total: …, pass: …, drop: …", or
// "shedding_stat_drop" in place of "shedding_stat" when the minute had drops.
// Counting is lock-free; the minute task runs from Start until destruction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/observability/periodic_task.h"

namespace shedding {

class SheddingStat {
 public:
  static constexpr std::chrono::minutes kInterval{1};

  // `name` goes in parentheses; `cpu` gives the usage for the record.
  SheddingStat(std::string name, std::function<int64_t()> cpu);
  SheddingStat(const SheddingStat&) = delete;
  SheddingStat& operator=(const SheddingStat&) = delete;

  void IncTotal() { total_.fetch_add(1, std::memory_order_relaxed); }
  void IncPass() { pass_.fetch_add(1, std::memory_order_relaxed); }
  void IncDrop() { drop_.fetch_add(1, std::memory_order_relaxed); }

  // The minute's record; the counts start again from 0.
  std::string TakeReport();
  // Writes TakeReport() as a stat record every minute, on a thread of its own.
  void Start();

 private:
  const std::string name_;
  const std::function<int64_t()> cpu_;
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> pass_{0};
  std::atomic<int64_t> drop_{0};
  observability::PeriodicTask task_;  // stopped first
};

}  // namespace shedding
