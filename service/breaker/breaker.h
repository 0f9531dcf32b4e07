// Adaptive breaker: counts recent outcomes over a rolling 10 s window (40
// buckets) and, when failures dominate, refuses part of the new work with
// probability max(0, (total - 5 - 1.5 * accepts) / (total + 1)). A refusal
// raises an alert report and returns ErrServiceUnavailable().
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/err/error.h"

namespace breaker {

// "circuit breaker is open" (shared value, compare with Is()).
const common::Error& ErrServiceUnavailable();

// True when the outcome counts as a success.
using Acceptable = std::function<bool(const common::Error&)>;

class Breaker {
 public:
  explicit Breaker(std::string name);
  ~Breaker();
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  const std::string& name() const;

  // Runs `req` unless refused. A failure (acceptable false) with an error adds
  // its text to the last errors. An exception thrown by `req` is recorded as a
  // failure and rethrown unchanged.
  common::Error Do(const std::function<common::Error()>& req, const Acceptable& acceptable);

  // Two-step form for callers that cannot wrap their work in a function:
  // Allow() says whether to run; then report the outcome with MarkSuccess/MarkFailure.
  common::Error Allow();
  void MarkSuccess();
  void MarkFailure(const std::string& error_text);

  // The last errors, newest first, "hh:mm:ss <text>" joined by line feeds.
  std::string LastErrors() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace breaker
