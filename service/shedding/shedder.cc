#include "service/shedding/shedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace shedding {

namespace {
// Weight of the newest in-flight count in the smoothed average.
constexpr double kFlyingBeta = 0.1;
// The least bound: one call running while the next is on its way. A bound of
// 1 leaves the processor idle between calls and, when the load falls while
// the cool-off still runs, refuses calls of a service that is no longer busy.
constexpr int64_t kMinFlight = 2;
// Without any passed call in the window: one pass per bucket of one second,
// a flight of 10.
constexpr double kDefaultPass = 1;
constexpr double kDefaultRtMs = 1000;
}  // namespace

std::string Shedder::Refusal::Text() const {
  return fmt::format(
      "dropreq, cpu: {}, maxPass: {}, minRt: {:.2f}, hot: {}, flying: {}, "
      "avgFlying: {:.2f}",
      cpu, max_pass, min_rt_ms, hot, flying, avg_flying);
}

Shedder::Shedder(Options options) : options_(std::move(options)) {}

int64_t Shedder::Nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

int64_t Shedder::MaxFlight(const PassWindow::Summary& s) const {
  if (s.max_pass == 0) {
    return static_cast<int64_t>(kDefaultPass * PassWindow::kBucketsPerSecond * kDefaultRtMs / 1000);
  }
  const double rt_ms = std::min(s.min_rt_ms, floor_.Get());
  const double flight = s.mean_pass * PassWindow::kBucketsPerSecond * rt_ms / 1000 * kHeadroom;
  return std::max<int64_t>(kMinFlight, std::llround(flight));
}

bool Shedder::Allow(Ticket* ticket, Refusal* refusal) {
  const int64_t cpu = options_.cpu ? options_.cpu() : 0;
  const std::chrono::steady_clock::time_point now = options_.clock.Mono();
  const int64_t now_ns = Nanos(now);
  const bool overloaded = cpu >= options_.cpu_threshold;
  if (overloaded) last_hot_cpu_ns_.store(now_ns, std::memory_order_relaxed);
  bool hot = false;
  if (dropped_recently_.load(std::memory_order_relaxed)) {
    const int64_t last_hot = last_hot_cpu_ns_.load(std::memory_order_relaxed);
    hot = now_ns - last_hot <= std::chrono::nanoseconds(kCoolOff).count();
    if (!hot) dropped_recently_.store(false, std::memory_order_relaxed);
  }
  if (overloaded || hot) {
    PassWindow::Summary s = window_.Summarize(now);
    const int64_t max_flight = MaxFlight(s);
    const int64_t flying = flying_.load(std::memory_order_relaxed);
    const double avg = avg_flying_.load(std::memory_order_relaxed);
    if (flying > max_flight && avg > static_cast<double>(max_flight)) {
      last_drop_ns_.store(now_ns, std::memory_order_relaxed);
      dropped_recently_.store(true, std::memory_order_relaxed);
      if (s.max_pass == 0) {
        s.max_pass = static_cast<int64_t>(kDefaultPass);
        s.min_rt_ms = kDefaultRtMs;
      }
      *refusal = Refusal{cpu, s.max_pass, s.min_rt_ms, hot, flying, avg, max_flight};
      return false;
    }
  }
  ticket->start = now;
  flying_.fetch_add(1, std::memory_order_release);
  return true;
}

void Shedder::Finish(const Ticket& ticket, bool failed) {
  if (!failed) {
    const std::chrono::steady_clock::time_point now = options_.clock.Mono();
    if (window_.Add(now, now - ticket.start)) {
      // Once a bucket, by the call that opened it: the last second's average
      // response time feeds the remembered one.
      floor_.Observe(Nanos(now), window_.LastSecondRtMs(now),
                     last_drop_ns_.load(std::memory_order_relaxed));
    }
  }
  const int64_t flying = flying_.load(std::memory_order_relaxed);
  double avg = avg_flying_.load(std::memory_order_relaxed);
  double next;
  do {
    next = avg * (1 - kFlyingBeta) + static_cast<double>(flying) * kFlyingBeta;
  } while (!avg_flying_.compare_exchange_weak(avg, next, std::memory_order_relaxed));
  // Last: whoever sees the flight shrink sees the rest of the call's bookkeeping.
  flying_.fetch_sub(1, std::memory_order_release);
}

}  // namespace shedding
