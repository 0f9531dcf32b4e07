// The adaptive load shedder. A call is refused when the process's CPU usage
// is at or above the threshold (or a call was refused within the last second,
// the cool-off) and at the same time more calls are in flight, both right now
// and on a smoothed average, than the window's throughput can carry: the
// largest pass count of a 100 ms bucket times the buckets in a second times
// the smallest average response time of a bucket. Admitted calls count as in
// flight until Finish; only passed calls feed the window.
//
// Thread-safe. Admitting while the CPU is below the threshold and outside the
// cool-off costs two atomic reads and one atomic add, without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/observability/clock.h"
#include "service/shedding/pass_window.h"

namespace shedding {

class Shedder {
 public:
  static constexpr std::chrono::seconds kCoolOff{1};

  struct Options {
    int64_t cpu_threshold = 900;   // thousandths of the processor allowance
    std::function<int64_t()> cpu;  // the smoothed CPU usage
    observability::Clock clock;
  };

  // What was seen when a call was refused.
  struct Refusal {
    int64_t cpu = 0;
    int64_t max_pass = 0;
    double min_rt_ms = 0;
    bool hot = false;  // the cool-off second was running
    int64_t flying = 0;
    double avg_flying = 0;
    // "dropreq, cpu: …, maxPass: …, minRt: …, hot: …, flying: …, avgFlying: …"
    std::string Text() const;
  };

  // An admitted call; hand it back to Finish exactly once.
  struct Ticket {
    std::chrono::steady_clock::time_point start;
  };

  explicit Shedder(Options options);

  // True and a ticket when the call may go on; false and the refusal when not.
  bool Allow(Ticket* ticket, Refusal* refusal);
  // The admitted call ended: passed (its response time feeds the window) or
  // failed (only leaves the flight).
  void Finish(const Ticket& ticket, bool failed);

  int64_t flying() const { return flying_.load(std::memory_order_acquire); }
  double avg_flying() const { return avg_flying_.load(std::memory_order_relaxed); }

 private:
  int64_t NowNanos() const;
  // The number of calls the window's throughput carries at once, rounded
  // down (at least 1). Rounding up would let the flight of a service bound by
  // its processor creep upward under lasting overload: each extra admitted
  // call lengthens the response times the next estimate is built on.
  int64_t MaxFlight(const PassWindow::Summary& s) const;

  const Options options_;
  std::atomic<int64_t> flying_{0};
  std::atomic<double> avg_flying_{0};
  std::atomic<int64_t> last_drop_ns_{INT64_MIN};
  PassWindow window_;
};

}  // namespace shedding
