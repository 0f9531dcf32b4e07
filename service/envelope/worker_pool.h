// A bounded pool of threads for work that may block (database, HTTP), so it
// never runs on the gRPC library's own callback threads. Threads start on
// demand up to the bound and then stay; tasks beyond the bound wait in order.
// Tasks must not throw.
//
// Waking a thread costs a context switch, so at most one woken thread at a
// time looks for work: a burst of tasks is taken up by the thread already
// awake, and each thread that takes a task while more are waiting wakes one
// more, so a task that blocks never holds up the ones queued behind it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace envelope {

class WorkerPool {
 public:
  // The threads carry `name` (at most 15 bytes shown) in ps, top and debuggers.
  explicit WorkerPool(size_t max_threads, std::string name = "worker");
  // Runs every task already submitted, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);

  // max(16, 8 x cores): operations spend most of their time waiting on I/O.
  static size_t DefaultSize();

 private:
  void Loop();
  // With mu_ held: gets one more thread looking for work when tasks wait and
  // none is looking.
  void WakeOneLocked();

  const size_t max_threads_;
  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t sleeping_ = 0;   // threads waiting on cv_
  size_t searching_ = 0;  // threads awake and about to look at tasks_
  size_t wakeups_ = 0;    // notifications not yet taken by a sleeping thread
  bool stopping_ = false;
};

}  // namespace envelope
