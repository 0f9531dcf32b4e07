// Call statistics of one server: the durations of the calls and the number of
// dropped (shed) calls since the last time they were taken. Every call adds
// to them; the minute report takes and resets them. Thread-safe: recording
// goes to one of several shards picked by thread, so concurrent calls rarely
// meet on a lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace envelope {

class CallStats {
 public:
  struct Snapshot {
    std::string name;
    std::vector<std::chrono::nanoseconds> durations;  // one per call, in no order
    int64_t drops = 0;
  };

  explicit CallStats(std::string name) : name_(std::move(name)) {}

  // The server starts with the name of its address and takes its own name at start-up.
  void SetName(std::string name);
  std::string name() const;

  void AddDuration(std::chrono::nanoseconds d);
  void AddDrop();
  // Everything recorded since the last call, which starts afresh.
  Snapshot TakeAndReset();

 private:
  static constexpr size_t kShards = 16;
  struct alignas(64) Shard {
    std::mutex mu;
    std::vector<std::chrono::nanoseconds> durations;
    int64_t drops = 0;
  };
  Shard& MyShard();

  mutable std::mutex name_mu_;
  std::string name_;
  std::array<Shard, kShards> shards_;
};

}  // namespace envelope
