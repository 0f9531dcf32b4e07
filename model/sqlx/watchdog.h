// Ends the network waits of statements whose call has ended. While a
// statement is watched, its socket is shut down once the call's deadline
// passes or the call is cancelled, so the statement may wait on the socket
// without a time limit (a time limit costs a kernel timer per wait) and still
// stop on time. One thread per watchdog, started with the first watch; it
// looks at cancellations every 20 ms and wakes at the earliest deadline.
#pragma once

#include <chrono>
#include <thread>

#include "common/context/context.h"
#include "common/sync/mutex.h"

namespace sqlx {

class Watchdog {
 public:
  using Clock = common::Context::Clock;

  Watchdog() = default;
  ~Watchdog();  // stops the thread; no watch may be left
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Watches one statement's socket for as long as it lives (or until End).
  // Inactive when there is no watchdog or the context can neither be
  // cancelled nor run out of time: then nothing ever ends its waits.
  class Watch {
   public:
    Watch(Watchdog* dog, int fd, const common::Context& ctx);
    ~Watch() { End(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool active() const { return dog_ != nullptr; }
    // Stops watching; afterwards the socket is never touched. Returns whether
    // it was shut down (the connection must then be closed).
    bool End();

   private:
    friend class Watchdog;
    Watchdog* dog_ = nullptr;
    int fd_ = -1;
    const common::Context* ctx_ = nullptr;
    Clock::time_point deadline_;
    bool fired_ = false;  // under the watchdog's lock
    Watch* prev_ = nullptr;
    Watch* next_ = nullptr;
  };

 private:
  void Add(Watch* w) ABSL_LOCKS_EXCLUDED(mu_);
  void Remove(Watch* w) ABSL_LOCKS_EXCLUDED(mu_);
  void Run() ABSL_LOCKS_EXCLUDED(mu_);

  common::Mutex mu_;
  common::CondVar wake_;
  Watch* head_ ABSL_GUARDED_BY(mu_) = nullptr;  // the watches, newest first
  // When the thread looks next; max while it sleeps until woken.
  Clock::time_point next_look_ ABSL_GUARDED_BY(mu_) = Clock::time_point::max();
  Clock::time_point last_watch_ ABSL_GUARDED_BY(mu_);  // when the last watch began
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_ ABSL_GUARDED_BY(mu_);
};

}  // namespace sqlx
