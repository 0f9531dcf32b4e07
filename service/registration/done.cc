#include "service/registration/done.h"

#include <condition_variable>
#include <mutex>

namespace lifecycle {

namespace {
struct DoneSignal {
  std::mutex mu;
  std::condition_variable set;
  bool done = false;
};
DoneSignal& Signal() {
  static DoneSignal* s = new DoneSignal;
  return *s;
}
}  // namespace

void SetDone() {
  DoneSignal& s = Signal();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.done = true;
  }
  s.set.notify_all();
}

bool WaitDone(std::chrono::nanoseconds limit) {
  DoneSignal& s = Signal();
  std::unique_lock<std::mutex> lock(s.mu);
  return s.set.wait_for(lock, limit, [&s] { return s.done; });
}

}  // namespace lifecycle
