// The outcome window of a breaker: 40 buckets of 250 ms covering the last
// 10 seconds. Each bucket counts the requests that finished in it and how many
// of them were accepted; buckets older than the window no longer count.
// Thread-safe; one lock, held for one update or one summation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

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
    int64_t epoch = 0;  // index of the 250 ms span the counts belong to
    int64_t total = 0;
    int64_t accepts = 0;
  };

  static int64_t Epoch(std::chrono::steady_clock::time_point now);

  mutable std::mutex mu_;
  std::array<Bucket, kBuckets> buckets_{};
};

}  // namespace breaker
