// Adaptive breaker: counts recent outcomes over a rolling 10 s window (40
// buckets) and, when failures dominate, refuses part of the new work with
// probability max(0, (total - 5 - 1.5 * accepts) / (total + 1)). A refusal
// raises an alert report and returns ErrServiceUnavailable().
#pragma once

#include <absl/functional/function_ref.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/err/error.h"
#include "service/observability/clock.h"

namespace breaker {

// "circuit breaker is open" (shared value, compare with Is()).
const common::Error& ErrServiceUnavailable();

// True when the outcome counts as a success.
using Acceptable = std::function<bool(const common::Error&)>;

class Breaker {
 public:
  // Seams for tests; empty members mean the real clocks, a fast per-thread
  // random source and the process-wide alert reports.
  struct Options {
    observability::Clock clock;
    std::function<double()> random;  // uniform in [0, 1)
    // Raises an alert report; the message is built only when it is emitted.
    std::function<void(absl::FunctionRef<std::string()>)> alert;
  };

  explicit Breaker(std::string name);
  Breaker(std::string name, Options options);
  ~Breaker();
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  const std::string& name() const;

  // Runs `req` unless refused (then ErrServiceUnavailable()). A failure
  // (acceptable false) with an error adds its text to the last errors; an empty
  // `acceptable` counts exactly the outcomes without error as successes. An
  // exception thrown by `req` is recorded as a failure and rethrown unchanged.
  common::Error Do(const std::function<common::Error()>& req, const Acceptable& acceptable);

  // Two-step form for callers that cannot wrap their work in a function:
  // Allow() says whether to run; then report the outcome with MarkSuccess/MarkFailure.
  common::Error Allow();
  void MarkSuccess();
  // An empty text records the failure without adding to the last errors.
  void MarkFailure(const std::string& error_text);

  // The last errors, newest first, "hh:mm:ss <text>" joined by line feeds.
  std::string LastErrors() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace breaker
