/*
 * Implements the call context as a value whose copies point to one shared cancellation state,
 * while deadline, span and baggage belong to each copy. The With methods copy the context and
 * change one part, leaving the source untouched. Cancel sets the shared flag and wakes the
 * waiters; Wake only wakes them, so that they test their condition again. The waits end by asking
 * Err, which turns the flag and the deadline into an error.
 */
#include "common/context/context.h"

#include <atomic>
#include <thread>

#include "common/sync/mutex.h"

namespace common {

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

namespace {
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    // High half first: 0xab gives 'a' from ab >> 4 and 'b' from ab & 0xf.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

template <size_t N>
bool NonZero(const std::array<uint8_t, N>& bytes) {
  for (uint8_t b : bytes) {
    if (b != 0) return true;
  }
  return false;
}

const CallInfo& EmptyInfo() {
  static const CallInfo info;
  return info;
}
}  // namespace

bool TraceIds::valid() const { return NonZero(trace_id) && NonZero(span_id); }
std::string TraceIds::TraceHex() const { return Hex(trace_id); }
std::string TraceIds::SpanHex() const { return Hex(span_id); }

// Shared by all copies of a cancellable context. The flag is atomic so that cancelled() can read
// it without the lock; mu and cv serve the blocking waits.
struct Context::CancelState {
  std::atomic<bool> cancelled{false};
  common::Mutex mu;
  common::CondVar cv;
};

Context::Context() = default;

Context Context::ForCall(std::shared_ptr<const CallInfo> info, Clock::time_point deadline) {
  Context c;
  c.cancel_ = std::make_shared<CancelState>();
  c.info_ = std::move(info);
  c.deadline_ = deadline;
  return c;
}

Context Context::WithDeadline(Clock::time_point d) const {
  Context c = *this;
  // A later deadline is ignored, so a derived context can never outlast the one it came from.
  if (d < c.deadline_) c.deadline_ = d;
  // A context without a signal gains one here; its source still has none and is unaffected by
  // cancelling the derived one.
  if (!c.cancel_) c.cancel_ = std::make_shared<CancelState>();
  return c;
}

Context Context::WithTrace(const TraceIds& ids) const {
  Context c = *this;
  c.trace_ = ids;
  return c;
}

Context Context::WithBaggage(Baggage baggage) const {
  Context c = *this;
  // Empty baggage is stored as null, which baggage() answers with a shared empty list.
  c.baggage_ = baggage.empty() ? nullptr : std::make_shared<const Baggage>(std::move(baggage));
  return c;
}

const Baggage& Context::baggage() const {
  static const Baggage kNone;
  return baggage_ ? *baggage_ : kNone;
}

void Context::Cancel() const {
  if (!cancel_) return;
  {
    // Waiters test the flag while holding mu. Storing it under the same lock keeps the store from
    // falling between a waiter's test and its sleep, where the signal would be lost.
    common::MutexLock lock(&cancel_->mu);
    cancel_->cancelled.store(true, std::memory_order_release);
  }
  cancel_->cv.SignalAll();
}

bool Context::cancelled() const {
  return cancel_ && cancel_->cancelled.load(std::memory_order_acquire);
}

Error Context::Err() const {
  // Cancellation is tested first, so a context that is both cancelled and past its deadline
  // reports ErrCanceled.
  if (cancelled()) return ErrCanceled();
  if (has_deadline() && Clock::now() >= deadline_) return ErrDeadlineExceeded();
  return Error();
}

Error Context::WaitDone(Clock::time_point until) const {
  // The nearer of the two times bounds the wait. With until 5 s away and the deadline 20 ms away,
  // the wait ends after 20 ms with ErrDeadlineExceeded; if until comes first, Err() may still be
  // no error.
  Clock::time_point limit = until < deadline_ ? until : deadline_;
  if (!cancel_) {
    if (limit != Clock::time_point::max()) std::this_thread::sleep_until(limit);
    return Err();
  }
  {
    common::MutexLock lock(&cancel_->mu);
    while (!cancel_->cancelled.load() && cancel_->cv.WaitUntil(&cancel_->mu, limit)) {
    }
  }
  return Err();
}

Error Context::WaitDoneOr(Clock::time_point until, const std::function<bool()>& ready) const {
  Clock::time_point limit = until < deadline_ ? until : deadline_;
  if (!cancel_) return ready() ? Error() : WaitDone(until);
  bool ok = true;
  {
    common::MutexLock lock(&cancel_->mu);
    // Here ready runs with mu held, the same mutex that Cancel and Wake lock.
    while (!(ready() || cancel_->cancelled.load())) {
      if (!cancel_->cv.WaitUntil(&cancel_->mu, limit)) {
        // One last look after the time limit, in case either condition came true just as the wait
        // ran out.
        ok = ready() || cancel_->cancelled.load();
        break;
      }
    }
  }
  // Readiness outranks cancellation: when both hold, the caller gets no error.
  if (ok && ready()) return Error();
  return Err();
}

void Context::Wake() const {
  if (!cancel_) return;
  // Taking the lock orders this wake-up after any wait that has looked at `ready`.
  { common::MutexLock lock(&cancel_->mu); }
  cancel_->cv.SignalAll();
}

const CallInfo& Context::info() const { return info_ ? *info_ : EmptyInfo(); }

}  // namespace common
