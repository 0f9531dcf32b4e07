// Call context: what travels with one call from the router through every link
// to the operations. A Context is a small value (copy freely); copies share the
// call's cancellation signal. Derived contexts may carry an earlier deadline or
// another span. Deadline expiry and cancellation are reported as the sentinel
// errors ErrDeadlineExceeded() and ErrCanceled().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/err/error.h"

namespace common {

// "context deadline exceeded" and "context canceled": shared sentinels, compare with Is().
const Error& ErrDeadlineExceeded();
const Error& ErrCanceled();

// W3C trace identifiers of the current span. All-zero means no valid span.
struct TraceIds {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  bool sampled = false;

  bool valid() const;
  std::string TraceHex() const;  // 32 lowercase hex digits
  std::string SpanHex() const;   // 16 lowercase hex digits
};

using Metadata = std::multimap<std::string, std::string>;

// W3C baggage entries (key, value) in the order the caller sent them.
using Baggage = std::vector<std::pair<std::string, std::string>>;

// What is known about the call itself; immutable once the call has started.
struct CallInfo {
  std::string method;  // full method name, e.g. "/action.Action/Ping"
  std::string peer;    // host:port of the peer, empty when unknown
  Metadata metadata;   // the client's initial metadata (keys lower case)
};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context with no deadline that is never cancelled and has no call info.
  Context();
  static Context Background() { return Context(); }
  // A fresh cancellable context for a new call.
  static Context ForCall(std::shared_ptr<const CallInfo> info, Clock::time_point deadline);

  // Same cancellation signal, deadline = min(current, d).
  Context WithDeadline(Clock::time_point d) const;
  Context WithTimeout(Clock::duration t) const { return WithDeadline(Clock::now() + t); }
  // Same everything, another span.
  Context WithTrace(const TraceIds& ids) const;
  // Same everything, carrying `baggage` (the caller's, for outgoing calls).
  Context WithBaggage(Baggage baggage) const;

  // Cancels the call (every copy sees it). Idempotent.
  void Cancel() const;

  bool has_deadline() const { return deadline_ != Clock::time_point::max(); }
  Clock::time_point deadline() const { return deadline_; }
  bool cancelled() const;
  // Whether Cancel can ever take effect on this context.
  bool cancellable() const { return cancel_ != nullptr; }
  // None while the call may go on; else ErrCanceled() or ErrDeadlineExceeded().
  Error Err() const;
  // Blocks until the context is done or `until` passes; returns Err() at that point.
  Error WaitDone(Clock::time_point until) const;
  // Like WaitDone, but also returns (with no error) once `ready()` holds; `ready`
  // is looked at when the wait starts and after every Wake().
  Error WaitDoneOr(Clock::time_point until, const std::function<bool()>& ready) const;
  // Wakes the waits of WaitDoneOr on this call so that they look at `ready` again.
  void Wake() const;

  const CallInfo& info() const;
  const TraceIds& trace() const { return trace_; }
  const Baggage& baggage() const;

 private:
  struct CancelState;
  std::shared_ptr<CancelState> cancel_;
  std::shared_ptr<const CallInfo> info_;
  Clock::time_point deadline_ = Clock::time_point::max();
  TraceIds trace_;
  std::shared_ptr<const Baggage> baggage_;
};

}  // namespace common
