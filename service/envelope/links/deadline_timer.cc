/*
 * Fires alarms whose call was cancelled or ran past its deadline, all from one thread started by
 * the first Arm that needs it. Armed alarms form a doubly linked list under mu_, and each keeps
 * itself alive through self_ until it is unlinked. Run walks the list, unlinks what is due, fires
 * it without the lock, and sleeps until the next look or a signal.
 */
#include "service/envelope/links/deadline_timer.h"

#include <pthread.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/sync/mutex.h"

namespace envelope {

namespace {
// How often the thread looks at cancellations while alarms are armed.
constexpr std::chrono::milliseconds kLook{20};
// The thread keeps looking this long after the last alarm was armed.
constexpr std::chrono::seconds kIdle{1};
}  // namespace

// Linux allows thread names of 15 bytes plus the final zero and rejects longer ones.
DeadlineTimer::DeadlineTimer(std::string name) : name_(name.substr(0, 15)) {}

DeadlineTimer::~DeadlineTimer() {
  {
    common::MutexLock lock(&mu_);
    stop_ = true;
  }
  wake_.Signal();
  // With stop_ set, Arm returns early and starts no thread, so thread_ can be read here without
  // the lock.
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Alarm>> left;  // released after the lock
  common::MutexLock lock(&mu_);
  while (head_ != nullptr) {
    left.push_back(head_->self_);
    UnlinkLocked(*head_);
  }
}

void DeadlineTimer::Arm(std::shared_ptr<Alarm> alarm) {
  const common::Context& ctx = alarm->context();
  if (!ctx.has_deadline() && !ctx.cancellable()) return;
  const Clock::time_point deadline = ctx.deadline();
  const bool cancellable = ctx.cancellable();
  bool wake = false;
  {
    common::MutexLock lock(&mu_);
    if (stop_) return;
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), name_.c_str());
        Run();
      });
    }
    Alarm* a = alarm.get();
    a->armed_ = true;
    a->self_ = std::move(alarm);
    a->prev_ = nullptr;
    a->next_ = head_;
    if (head_ != nullptr) head_->prev_ = a;
    head_ = a;
    last_arm_ = Clock::now();
    // A thread that looks soon enough need not be woken.
    wake = deadline < next_look_ || (cancellable && next_look_ > last_arm_ + kLook);
  }
  if (wake) wake_.Signal();
}

void DeadlineTimer::Disarm(Alarm& alarm) {
  std::shared_ptr<Alarm> self;  // released after the lock
  common::MutexLock lock(&mu_);
  if (!alarm.armed_) return;
  // Taken out before UnlinkLocked resets self_; `self` is declared before the lock and so
  // destroyed after it.
  self = std::move(alarm.self_);
  UnlinkLocked(alarm);
}

void DeadlineTimer::UnlinkLocked(Alarm& alarm) {
  if (alarm.prev_ != nullptr) {
    alarm.prev_->next_ = alarm.next_;
  } else {
    head_ = alarm.next_;
  }
  if (alarm.next_ != nullptr) alarm.next_->prev_ = alarm.prev_;
  alarm.prev_ = alarm.next_ = nullptr;
  alarm.armed_ = false;
  alarm.self_.reset();
}

void DeadlineTimer::Run() {
  std::vector<std::pair<std::shared_ptr<Alarm>, common::Error>> due;
  common::MutexLock lock(&mu_);
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    // For a second after the last Arm the thread looks every 20 ms, even with an empty list, so
    // that a new alarm seldom has to wake it.
    Clock::time_point next = now - last_arm_ < kIdle ? now + kLook : Clock::time_point::max();
    for (Alarm* a = head_; a != nullptr;) {
      // Saved first, as unlinking clears next_.
      Alarm* after = a->next_;
      const common::Context& ctx = a->context();
      if (ctx.cancelled()) {
        due.emplace_back(a->self_, common::ErrCanceled());
        UnlinkLocked(*a);
      } else if (now >= ctx.deadline()) {
        due.emplace_back(a->self_, common::ErrDeadlineExceeded());
        UnlinkLocked(*a);
      } else {
        next = std::min(next, ctx.deadline());
        if (ctx.cancellable()) next = std::min(next, now + kLook);
      }
      a = after;
    }
    if (!due.empty()) {
      next_look_ = now;  // busy firing: nobody need wake this thread
      mu_.Unlock();
      // Without the lock, Fire may arm or disarm alarms on this timer without a deadlock.
      for (auto& [alarm, why] : due) alarm->Fire(why);
      due.clear();  // an alarm may end here, outside the lock
      mu_.Lock();
      // The list or stop_ may have changed meanwhile, so both are looked at again before sleeping.
      continue;
    }
    next_look_ = next;
    if (next == Clock::time_point::max()) {
      wake_.Wait(&mu_);
    } else {
      wake_.WaitUntil(&mu_, next);
    }
  }
}

}  // namespace envelope
