// Fires each armed alarm once, when its context's deadline passes or the
// context is cancelled, unless it is disarmed first. One thread per timer,
// started with the first alarm: it sleeps until the earliest deadline and,
// while alarms wait, looks at cancellations every 20 ms; it keeps looking so
// for a second after the last alarm was armed, so that steady traffic never
// has to wake it, then sleeps until woken. Alarms fire on that thread, one
// after another, so firing must be short. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/context/context.h"
#include "common/sync/mutex.h"

namespace envelope {

class DeadlineTimer {
 public:
  using Clock = common::Context::Clock;

  class Alarm {
   public:
    explicit Alarm(common::Context ctx) : ctx_(std::move(ctx)) {}
    virtual ~Alarm() = default;
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    const common::Context& context() const { return ctx_; }
    // On the timer's thread, at most once: common::ErrCanceled() or
    // common::ErrDeadlineExceeded().
    virtual void Fire(const common::Error& why) = 0;

   private:
    friend class DeadlineTimer;
    const common::Context ctx_;
    // Under the timer's lock.
    bool armed_ = false;
    Alarm* prev_ = nullptr;
    Alarm* next_ = nullptr;
    std::shared_ptr<Alarm> self_;  // keeps it alive while armed
  };

  // The thread carries `name` (at most 15 bytes shown).
  explicit DeadlineTimer(std::string name = "deadline");
  // Stops the thread; alarms still armed never fire.
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Once per alarm. A context that has no deadline and cannot be cancelled
  // never fires.
  void Arm(std::shared_ptr<Alarm> alarm);
  // After this the alarm does not fire (it may be firing right now on the
  // timer's thread). Nothing happens when it has fired or was disarmed.
  void Disarm(Alarm& alarm);

 private:
  void Run() ABSL_LOCKS_EXCLUDED(mu_);
  void UnlinkLocked(Alarm& alarm) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::string name_;
  common::Mutex mu_;
  common::CondVar wake_;
  Alarm* head_ ABSL_GUARDED_BY(mu_) = nullptr;  // the armed alarms, newest first
  // When the thread looks next; max while it sleeps until woken.
  Clock::time_point next_look_ ABSL_GUARDED_BY(mu_) = Clock::time_point::max();
  Clock::time_point last_arm_ ABSL_GUARDED_BY(mu_);  // when the last alarm was armed
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_ ABSL_GUARDED_BY(mu_);
};

}  // namespace envelope
