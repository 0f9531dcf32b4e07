/*
 * Decides from recent outcomes whether a call may run, and records how it ended. Allow reads the
 * window's sums and draws a random number against the refusal ratio; Do wraps that check, the call
 * and the recording into one step. Outcomes are timed by the monotonic clock, while error texts
 * are stamped with the wall clock. The window and the error ring lock themselves separately, so no
 * lock is held while the request runs.
 */
#include "service/breaker/breaker.h"

#include <errno.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <random>

#include "service/breaker/error_ring.h"
#include "service/breaker/rolling_window.h"
#include "service/observability/alert.h"

namespace breaker {

namespace {

// With 1.5, refusals need more than a third of the outcomes to be failures: 10 failures and 20
// successes give 30 - 5 - 30, below zero.
constexpr double kFactor = 1.5;
constexpr int64_t kProtection = 5;

// A uniform draw in [0, 1) from a per-thread xorshift generator (no lock).
double FastRandom() {
  thread_local uint64_t state = [] {
    std::random_device rd;
    uint64_t s = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    // Zero must be replaced, because xorshift maps zero to zero and every draw would then be 0.
    return s == 0 ? 0x9e3779b97f4a7c15ULL : s;
  }();
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  // The top 53 bits fill a double's precision exactly, so the result can't round up to 1.
  return static_cast<double>(state >> 11) * 0x1.0p-53;
}

}  // namespace

const common::Error& ErrServiceUnavailable() {
  static const common::Error err = common::Error::New("circuit breaker is open");
  return err;
}

struct Breaker::Impl {
  std::string name;
  Options options;
  RollingWindow window;
  ErrorRing last_errors;

  void Record(bool accepted) { window.Add(options.clock.Mono(), accepted); }
};

Breaker::Breaker(std::string name) : Breaker(std::move(name), Options{}) {}

Breaker::Breaker(std::string name, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->options = std::move(options);
  if (!impl_->options.random) impl_->options.random = FastRandom;
  if (!impl_->options.alert) {
    impl_->options.alert = [](absl::FunctionRef<std::string()> message) {
      observability::ReportAlert(message);
    };
  }
}

Breaker::~Breaker() = default;

const std::string& Breaker::name() const { return impl_->name; }

common::Error Breaker::Allow() {
  RollingWindow::Sum sum = impl_->window.Reduce(impl_->options.clock.Mono());
  // For 20 failures and 10 successes this is (30 - 5 - 15) / 31 = 10/31. The + 1 keeps an empty
  // window from dividing by zero.
  double ratio =
      (static_cast<double>(sum.total - kProtection) - kFactor * static_cast<double>(sum.accepts)) /
      static_cast<double>(sum.total + 1);
  // A refusal is not recorded, so refusing calls doesn't itself raise the ratio.
  if (ratio <= 0 || impl_->options.random() >= ratio) return {};
  // Refused calls come in floods; the report's text is built only for the
  // report that is emitted, not for the ones its rate limit drops.
  impl_->options.alert([this] {
    return fmt::format(
        "proc({}/{}), callee: {}, breaker is open and requests dropped\nlast errors:\n{}",
        program_invocation_short_name, getpid(), impl_->name, LastErrors());
  });
  return ErrServiceUnavailable();
}

void Breaker::MarkSuccess() { impl_->Record(true); }

void Breaker::MarkFailure(const std::string& error_text) {
  impl_->Record(false);
  if (!error_text.empty()) impl_->last_errors.Add(impl_->options.clock.Wall(), error_text);
}

std::string Breaker::LastErrors() const { return impl_->last_errors.Text(); }

common::Error Breaker::Do(const std::function<common::Error()>& req, const Acceptable& acceptable) {
  if (common::Error refused = Allow()) return refused;
  common::Error err;
  try {
    err = req();
  } catch (...) {
    // Without an error value there is no text to keep, so only the window is updated.
    impl_->Record(false);
    throw;
  }
  bool ok = acceptable ? acceptable(err) : err.ok();
  if (ok) {
    MarkSuccess();
  } else {
    MarkFailure(err.text());
  }
  return err;
}

}  // namespace breaker
