#include "model/sqlx/watchdog.h"

#include <sys/socket.h>

#include <algorithm>

#include "common/sync/mutex.h"

namespace sqlx {

namespace {
// How often the thread looks at cancellations while statements run.
constexpr std::chrono::milliseconds kLook{20};
// The thread keeps looking this long after the last watch began, so that
// steady statements never have to wake it; then it sleeps until woken.
constexpr std::chrono::seconds kIdle{1};
}  // namespace

Watchdog::Watch::Watch(Watchdog* dog, int fd, const common::Context& ctx) {
  if (dog == nullptr || fd < 0 || (!ctx.has_deadline() && !ctx.cancellable())) return;
  dog_ = dog;
  fd_ = fd;
  ctx_ = &ctx;
  deadline_ = ctx.deadline();
  dog_->Add(this);
}

bool Watchdog::Watch::End() {
  if (dog_ == nullptr) return false;
  dog_->Remove(this);
  dog_ = nullptr;
  return fired_;
}

Watchdog::~Watchdog() {
  {
    common::MutexLock lock(&mu_);
    stop_ = true;
  }
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Add(Watch* w) {
  bool wake = false;
  {
    common::MutexLock lock(&mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    w->next_ = head_;
    if (head_ != nullptr) head_->prev_ = w;
    head_ = w;
    last_watch_ = Clock::now();
    // A thread that looks soon enough need not be woken.
    wake =
        w->deadline_ < next_look_ || (w->ctx_->cancellable() && next_look_ > last_watch_ + kLook);
  }
  if (wake) wake_.Signal();
}

void Watchdog::Remove(Watch* w) {
  common::MutexLock lock(&mu_);
  if (w->prev_ != nullptr) {
    w->prev_->next_ = w->next_;
  } else {
    head_ = w->next_;
  }
  if (w->next_ != nullptr) w->next_->prev_ = w->prev_;
  w->prev_ = w->next_ = nullptr;
}

void Watchdog::Run() {
  common::MutexLock lock(&mu_);
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now - last_watch_ < kIdle ? now + kLook : Clock::time_point::max();
    for (Watch* w = head_; w != nullptr; w = w->next_) {
      if (w->fired_) continue;
      if (w->ctx_->cancelled() || now >= w->deadline_) {
        // The wait on it sees a hang-up; the statement's owner reports the
        // context's error and closes the connection.
        ::shutdown(w->fd_, SHUT_RDWR);
        w->fired_ = true;
      } else {
        next = std::min(next, w->deadline_);
        if (w->ctx_->cancellable()) next = std::min(next, now + kLook);
      }
    }
    next_look_ = next;
    if (next == Clock::time_point::max()) {
      wake_.Wait(&mu_);
    } else {
      wake_.WaitUntil(&mu_, next);
    }
  }
}

}  // namespace sqlx
