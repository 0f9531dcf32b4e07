/*
 * Tracks the lowest recent response time in two slots, one being filled and one kept from before.
 * Observe rotates the slots when the first caller of a new epoch wins the exchange on epoch_,
 * provided the ended epoch was calm, then folds its value into the current slot. Get returns the
 * lower of the two, or infinity when neither holds a value.
 */
#include "service/shedding/rt_floor.h"

#include <algorithm>
#include <limits>

namespace shedding {

namespace {
constexpr double kNone = std::numeric_limits<double>::infinity();
constexpr int64_t kEpochNanos = std::chrono::nanoseconds(RtFloor::kEpoch).count();
}  // namespace

RtFloor::RtFloor() : current_(kNone), previous_(kNone) {}

void RtFloor::FoldMin(std::atomic<double>& slot, double v) {
  double seen = slot.load(std::memory_order_relaxed);
  while (v < seen && !slot.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

void RtFloor::Observe(int64_t now_ns, double rt_ms, int64_t last_drop_ns) {
  const int64_t epoch = now_ns / kEpochNanos;
  int64_t seen = epoch_.load(std::memory_order_relaxed);
  if (epoch > seen && epoch_.compare_exchange_strong(seen, epoch, std::memory_order_relaxed)) {
    // The epoch `seen` has ended; it was calm when nothing was refused since
    // it began. An overloaded epoch keeps both slots as they are.
    const bool calm = seen == INT64_MIN || last_drop_ns < seen * kEpochNanos;
    if (calm) {
      // Going from epoch 4 to 5 carries the current minimum over; from 4 to 7 it is too old and
      // both slots start empty.
      const bool next = seen != INT64_MIN && epoch - seen == 1;
      previous_.store(next ? current_.load(std::memory_order_relaxed) : kNone,
                      std::memory_order_relaxed);
      current_.store(kNone, std::memory_order_relaxed);
    }
  }
  if (rt_ms > 0) FoldMin(current_, rt_ms);
}

double RtFloor::Get() const {
  return std::min(current_.load(std::memory_order_relaxed),
                  previous_.load(std::memory_order_relaxed));
}

}  // namespace shedding
