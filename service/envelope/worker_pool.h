// A bounded pool of threads for work that may block (database, HTTP), so it
// never runs on the gRPC library's own callback threads. Threads start on
// demand up to the bound and then stay; tasks beyond the bound wait in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace envelope {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads);
  // Runs every task already submitted, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> task);

  // max(16, 8 x cores): operations spend most of their time waiting on I/O.
  static size_t DefaultSize();

 private:
  void Loop();

  const size_t max_threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t waiting_ = 0;  // threads blocked waiting for a task
  bool stopping_ = false;
};

}  // namespace envelope
