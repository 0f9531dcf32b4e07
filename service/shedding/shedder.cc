#include "service/shedding/shedder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace shedding {

namespace {
// Weight of the newest in-flight count in the smoothed average.
constexpr double kFlyingBeta = 0.1;
// Without any passed call in the window: one pass per bucket of one second.
constexpr int64_t kDefaultMaxPass = 1;
constexpr double kDefaultMinRtMs = 1000;
}  // namespace

std::string Shedder::Refusal::Text() const {
  return fmt::format(
      "dropreq, cpu: {}, maxPass: {}, minRt: {:.2f}, hot: {}, flying: {}, "
      "avgFlying: {:.2f}",
      cpu, max_pass, min_rt_ms, hot, flying, avg_flying);
}

Shedder::Shedder(Options options) : options_(std::move(options)) {}

int64_t Shedder::NowNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             options_.clock.Mono().time_since_epoch())
      .count();
}

int64_t Shedder::MaxFlight(const PassWindow::Summary& s) const {
  double flight =
      static_cast<double>(s.max_pass) * PassWindow::kBucketsPerSecond * s.min_rt_ms / 1000.0;
  return std::max<int64_t>(1, static_cast<int64_t>(std::floor(flight + 1e-9)));
}

bool Shedder::Allow(Ticket* ticket, Refusal* refusal) {
  int64_t cpu = options_.cpu ? options_.cpu() : 0;
  std::chrono::steady_clock::time_point now = options_.clock.Mono();
  int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t last_drop = last_drop_ns_.load(std::memory_order_relaxed);
  bool hot =
      last_drop != INT64_MIN && now_ns - last_drop <= std::chrono::nanoseconds(kCoolOff).count();
  if (cpu >= options_.cpu_threshold || hot) {
    PassWindow::Summary s = window_.Summarize(now);
    if (s.max_pass == 0) {
      s.max_pass = kDefaultMaxPass;
      s.min_rt_ms = kDefaultMinRtMs;
    }
    int64_t max_flight = MaxFlight(s);
    int64_t flying = flying_.load(std::memory_order_relaxed);
    double avg = avg_flying_.load(std::memory_order_relaxed);
    if (flying > max_flight && avg > static_cast<double>(max_flight)) {
      last_drop_ns_.store(now_ns, std::memory_order_relaxed);
      *refusal = Refusal{cpu, s.max_pass, s.min_rt_ms, hot, flying, avg};
      return false;
    }
  }
  ticket->start = now;
  flying_.fetch_add(1, std::memory_order_release);
  return true;
}

void Shedder::Finish(const Ticket& ticket, bool failed) {
  if (!failed) {
    std::chrono::steady_clock::time_point now = options_.clock.Mono();
    window_.Add(now, now - ticket.start);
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
