// The response time of calls on a service that is not overloaded, as the load
// shedder remembers it: the lowest one-second average of passed calls seen in
// the current and the previous epoch of 10 seconds. An epoch ends by
// forgetting the older values only when no call was refused in it, so that
// during a lasting overload the figure keeps the response time from before
// it (or a lower one), never the ever longer times of the calls the overload
// itself slows down.
//
// Thread-safe and lock-free; an observation racing with the turn of an epoch
// may be lost, which the estimate tolerates.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace shedding {

class RtFloor {
 public:
  static constexpr std::chrono::seconds kEpoch{10};

  RtFloor();

  // Folds in the average response time `rt_ms` of one second ending at
  // `now_ns`; `last_drop_ns` is when a call was last refused.
  void Observe(int64_t now_ns, double rt_ms, int64_t last_drop_ns);
  // The remembered response time in ms; infinity before any observation.
  double Get() const;

 private:
  static void FoldMin(std::atomic<double>& slot, double v);

  std::atomic<int64_t> epoch_{INT64_MIN};
  std::atomic<double> current_;
  std::atomic<double> previous_;
};

}  // namespace shedding
