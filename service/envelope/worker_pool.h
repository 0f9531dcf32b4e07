// A bounded pool of threads for work that may block (database, HTTP), so it
// never runs on the gRPC library's own callback threads. Threads start on
// demand up to the bound; the thread that went idle last is woken first, so
// the ones a peak needed and the load no longer does stay idle, and a thread
// idle for `idle_limit` ends. Tasks beyond the bound wait in order,
// up to a bound of their own, and a task that finds the waiting line full is
// refused (the caller answers for it). A waiting task may say that it has
// ended (its caller has gone): it then gives up its place to a newcomer and
// runs at once on the newcomer's thread, to answer for itself. Thread-safe.
// Tasks must not throw.
//
// Waking a thread costs a context switch, so at most one woken thread at a
// time looks for work: a burst of tasks is taken up by the thread already
// awake, and each thread that takes a task while more are waiting wakes one
// more, so a task that blocks never holds up the ones queued behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/sync/mutex.h"

namespace envelope {

// What a call refused by a full waiting line is told (with UNAVAILABLE).
inline constexpr std::string_view kWaitingLineFullText = "server busy: too many calls waiting";

class WorkerPool {
 public:
  // At most `max_threads` threads and `max_queued` tasks waiting for one. The
  // threads carry `name` (at most 15 bytes shown) in ps, top and debuggers.
  WorkerPool(size_t max_threads, size_t max_queued, std::string name = "worker",
             std::chrono::milliseconds idle_limit = kDefaultIdleLimit);
  // Runs every task already submitted, then joins the threads. May run on a
  // thread of the pool, when a task held the pool's last owner.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`, or refuses it (returns false, the task is dropped unrun)
  // when `max_queued` tasks already wait, or when the pool has no thread and
  // none can be started. `ended`, when given, tells whether the task, still
  // waiting, is no longer wanted; it must be quick and must not block.
  bool TrySubmit(std::function<void()> task, std::function<bool()> ended = nullptr);

  // max(16, 8 x cores): operations spend most of their time waiting on I/O.
  static size_t DefaultSize();
  // Short, so that the threads (their stacks and the allocator's caches) that
  // a peak needed are given back soon after it.
  static constexpr std::chrono::milliseconds kDefaultIdleLimit{10'000};

  // Threads running now (for tests and reports).
  size_t threads();

 private:
  // A sleeping thread, woken by its own signal.
  struct Sleeper {
    common::CondVar cv;
    bool woken = false;  // under the pool's mu_
  };

  void Loop() ABSL_LOCKS_EXCLUDED(mu_);
  // Gets one more thread looking for work when tasks wait and none is
  // looking. False when a thread was needed and could not be started.
  bool WakeOneLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Whether a task may join the waiting line.
  bool RoomLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  struct Task {
    std::function<void()> run;
    std::function<bool()> ended;
  };

  // On a thread of the pool that is ending: hands its own handle over to be
  // joined; joins those that ended before.
  void RetireSelfLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const size_t max_threads_;
  const size_t max_queued_;
  const std::string name_;
  const std::chrono::milliseconds idle_limit_;
  common::Mutex mu_;
  std::deque<Task> tasks_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);  // running
  std::vector<std::thread> ended_ ABSL_GUARDED_BY(mu_);    // ended on their own, to be joined
  // Idle threads, the last to go idle at the back.
  std::vector<Sleeper*> sleeping_ ABSL_GUARDED_BY(mu_);
  // Threads awake and about to look at tasks_.
  size_t searching_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace envelope
