// Threads for streaming calls: each stream's handler holds a thread of its
// own for the stream's whole life, so their number is the server's limit on
// concurrent streams. A stream beyond the limit, or one whose thread cannot
// be started, is refused rather than queued (a stream may never end, so a
// queued one might never start). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace envelope {

class StreamThreads {
 public:
  // The threads carry `name` (at most 15 bytes shown) in ps, top and debuggers.
  StreamThreads(size_t limit, std::string name);
  // Waits for every started task to end.
  ~StreamThreads();
  StreamThreads(const StreamThreads&) = delete;
  StreamThreads& operator=(const StreamThreads&) = delete;

  // Runs `task` on a new thread, or returns false (the task is dropped unrun)
  // when `limit` tasks already run or no thread can be started. Tasks must
  // not throw.
  bool TryStart(std::function<void()> task);

  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  const std::string name_;
  std::mutex mu_;
  std::condition_variable ended_;
  size_t running_ = 0;
};

}  // namespace envelope
