/*
 * Collects call durations and drops in shards, each under its own lock, and merges them when they
 * are taken. Recording first runs the one-time hook, before a shard is locked.
 */
#include "service/envelope/links/call_stats.h"

#include <atomic>

#include "common/sync/mutex.h"

namespace envelope {

void CallStats::SetName(std::string name) {
  common::MutexLock lock(&name_mu_);
  name_ = std::move(name);
}

std::string CallStats::name() const {
  common::MutexLock lock(&name_mu_);
  return name_;
}

CallStats::Shard& CallStats::MyShard() {
  static std::atomic<size_t> next{0};
  // Threads take shards in turn: with 16 of them, the 17th thread shares the first one's.
  thread_local size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shards_[mine];
}

void CallStats::AddDuration(std::chrono::nanoseconds d) {
  Recorded();
  Shard& s = MyShard();
  common::MutexLock lock(&s.mu);
  s.durations.push_back(d);
}

void CallStats::AddDrop() {
  Recorded();
  Shard& s = MyShard();
  common::MutexLock lock(&s.mu);
  ++s.drops;
}

observability::MinuteSample CallStats::TakeAndReset() {
  observability::MinuteSample out;
  for (Shard& s : shards_) {
    std::vector<std::chrono::nanoseconds> taken;
    {
      common::MutexLock lock(&s.mu);
      // Swapping keeps the lock short; the copying follows after its release.
      taken.swap(s.durations);
      out.drops += s.drops;
      s.drops = 0;
    }
    out.durations.insert(out.durations.end(), taken.begin(), taken.end());
  }
  return out;
}

}  // namespace envelope
