#include "service/envelope/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace envelope {

WorkerPool::WorkerPool(size_t max_threads, std::string name)
    : max_threads_(std::max<size_t>(1, max_threads)), name_(name.substr(0, 15)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t WorkerPool::DefaultSize() {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(16, 8 * cores);
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  tasks_.push_back(std::move(task));
  WakeOneLocked();
}

void WorkerPool::WakeOneLocked() {
  if (tasks_.empty() || searching_ > 0) return;
  if (sleeping_ > wakeups_) {
    ++wakeups_;
    ++searching_;
    cv_.notify_one();
  } else if (threads_.size() < max_threads_) {
    ++searching_;
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), name_.c_str());
      Loop();
    });
  }
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Here this thread counts as searching.
    while (tasks_.empty()) {
      if (stopping_) {
        --searching_;
        return;
      }
      --searching_;
      ++sleeping_;
      cv_.wait(lock, [this] { return wakeups_ > 0 || stopping_; });
      --sleeping_;
      if (wakeups_ > 0) {
        --wakeups_;  // the waker already counted this thread as searching
      } else {
        ++searching_;
      }
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --searching_;
    WakeOneLocked();  // more waiting: someone else looks at them
    lock.unlock();
    task();
    lock.lock();
    ++searching_;
  }
}

}  // namespace envelope
