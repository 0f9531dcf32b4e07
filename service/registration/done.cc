/*
 * Keeps one flag behind a mutex: SetDone raises it and wakes the waiters, while WaitDone sleeps
 * until it is raised or the time is up.
 */
#include "service/registration/done.h"

#include "common/sync/mutex.h"

namespace lifecycle {

namespace {
struct DoneSignal {
  common::Mutex mu;
  common::CondVar set;
  bool done ABSL_GUARDED_BY(mu) = false;
};
DoneSignal& Signal() {
  static DoneSignal* s = new DoneSignal;
  return *s;
}
}  // namespace

void SetDone() {
  DoneSignal& s = Signal();
  {
    common::MutexLock lock(&s.mu);
    s.done = true;
  }
  s.set.SignalAll();
}

bool WaitDone(std::chrono::nanoseconds limit) {
  DoneSignal& s = Signal();
  common::MutexLock lock(&s.mu);
  const auto until = std::chrono::steady_clock::now() + limit;
  // Tests the flag again after each wake-up, since one may be spurious.
  while (!s.done && s.set.WaitUntil(&s.mu, until)) {
  }
  return s.done;
}

}  // namespace lifecycle
