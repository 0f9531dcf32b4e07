// The adaptive load shedder. A call is refused when the process's CPU usage
// is at or above the threshold (or was so within the last second while calls
// were being refused, the cool-off) and at the same time more calls are in
// flight, both right now and on a smoothed average, than the service carries:
//
//   throughput x unloaded response time x kHeadroom, rounded, at least 2
//
// the passes per second over the window (the mean of its buckets, not the
// largest bucket, which bursts of completions inflate) times the response
// time calls had while the service was not overloaded (RtFloor: the lowest
// one-second average, kept through a lasting overload; the window's smallest
// bucket average when that is lower).
//
// Why not the response times of the overload itself: by Little's law
// throughput x response time is the flight, so a bound built on them merely
// follows whatever flight it let in. On a service bound by its processor
// every admitted call lengthens every other; the bound and the flight then
// creep upward together until calls reach their deadline. Built on the
// unloaded response time, throughput x that time is the flight that keeps
// the processors busy without a queue, and the bound lets response times
// grow to about kHeadroom times the unloaded ones, no further.
//
// Thread-safe. Admitting while the CPU is below the threshold and outside the
// cool-off costs two atomic reads and one atomic add, without a lock; a
// passed call adds to the window with a few atomic adds, and once a bucket
// the call that opens it folds the last second into RtFloor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/observability/clock.h"
#include "service/shedding/pass_window.h"
#include "service/shedding/rt_floor.h"

namespace shedding {

class Shedder {
 public:
  static constexpr std::chrono::seconds kCoolOff{1};
  // How much longer than unloaded the response times of admitted calls may
  // grow under overload. A larger headroom lets more calls in: the processor
  // stays busier and goodput rises, while admitted calls wait longer. In
  // bench/overload (2 ms calls, one core, 3x its capacity) 2 holds the flight
  // at 3: 0.89 to 0.91 of the peak goodput, admitted p99 3.8 to 4.3 times the
  // unloaded one; 1, with a least bound of 1, holds it at 2: 0.86 to 0.87, p99
  // 2.3 to 2.4 times.
  static constexpr double kHeadroom = 2;

  struct Options {
    int64_t cpu_threshold = 900;   // thousandths of the processor allowance
    std::function<int64_t()> cpu;  // the smoothed CPU usage
    observability::Clock clock;
  };

  // What was seen when a call was refused.
  struct Refusal {
    int64_t cpu = 0;
    int64_t max_pass = 0;  // the window's largest pass count of a bucket
    double min_rt_ms = 0;  // the window's smallest average response time
    bool hot = false;      // the cool-off second was running
    int64_t flying = 0;
    double avg_flying = 0;
    int64_t max_flight = 0;  // the bound the flight exceeded (not logged)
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
  static int64_t Nanos(std::chrono::steady_clock::time_point t);
  // The flight the service carries (see above), from the window's summary.
  int64_t MaxFlight(const PassWindow::Summary& s) const;

  const Options options_;
  std::atomic<int64_t> flying_{0};
  std::atomic<double> avg_flying_{0};
  std::atomic<int64_t> last_drop_ns_{INT64_MIN};
  std::atomic<int64_t> last_hot_cpu_ns_{INT64_MIN};  // CPU last seen at the threshold
  std::atomic<bool> dropped_recently_{false};
  PassWindow window_;
  RtFloor floor_;
};

}  // namespace shedding
