// Threads for streaming calls: each stream's handler holds a thread of its
// own for the stream's whole life, so their number is the server's limit on
// concurrent streams. Threads start on demand and stay to serve later
// streams. A stream beyond the limit, or one whose thread cannot be started,
// is refused rather than queued (a stream may never end, so a queued one
// might never start). Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/sync/mutex.h"

namespace envelope {

class StreamThreads {
 public:
  // The threads carry `name` (at most 15 bytes shown) in ps, top and debuggers.
  StreamThreads(size_t limit, std::string name);
  // Waits for every started task to end, then joins the threads.
  ~StreamThreads();
  StreamThreads(const StreamThreads&) = delete;
  StreamThreads& operator=(const StreamThreads&) = delete;

  // Runs `task` on a thread of its own, or returns false (the task is dropped
  // unrun) when `limit` tasks already run or no thread can be started. Tasks
  // must not throw.
  bool TryStart(std::function<void()> task);

  size_t limit() const { return limit_; }

 private:
  void Loop(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mu_);

  const size_t limit_;
  const std::string name_;
  common::Mutex mu_;
  common::CondVar cv_;
  std::deque<std::function<void()>> handed_ ABSL_GUARDED_BY(mu_);  // tasks for idle threads
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mu_);
  size_t idle_ ABSL_GUARDED_BY(mu_) = 0;  // threads waiting for a task
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace envelope
