// Call statistics of one server: the durations of the calls and the number of
// dropped (shed) calls since the last time they were taken. Every call adds
// to them; the minute report takes and resets them, and starts its cycle
// with the first record. Thread-safe: recording goes to one of several shards
// picked by thread, so concurrent calls rarely meet on a lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/sync/mutex.h"
#include "service/observability/stats_source.h"

namespace envelope {

class CallStats : public observability::StatsSource {
 public:
  explicit CallStats(std::string name) : name_(std::move(name)) {}

  // The server starts with the name of its address and takes its own name at start-up.
  void SetName(std::string name);
  std::string name() const override;

  // `fn` runs once, on the thread of the first duration or drop recorded.
  // Set before recording starts.
  void OnFirstRecord(std::function<void()> fn) { on_first_ = std::move(fn); }

  void AddDuration(std::chrono::nanoseconds d);
  void AddDrop();
  // Everything recorded since the last call (durations in no order), which
  // starts afresh.
  observability::MinuteSample TakeAndReset() override;

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    common::Mutex mu;
    std::vector<std::chrono::nanoseconds> durations ABSL_GUARDED_BY(mu);
    int64_t drops ABSL_GUARDED_BY(mu) = 0;
  };
  Shard& MyShard();
  void Recorded() {
    if (!recorded_.load(std::memory_order_relaxed) && !recorded_.exchange(true) && on_first_) {
      on_first_();
    }
  }

  mutable common::Mutex name_mu_;
  std::string name_ ABSL_GUARDED_BY(name_mu_);
  std::array<Shard, kShards> shards_;
  std::function<void()> on_first_;
  std::atomic<bool> recorded_{false};
};

}  // namespace envelope
