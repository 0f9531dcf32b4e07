#include "service/envelope/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "service/logging/logging.h"

namespace envelope {

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued, std::string name)
    : max_threads_(std::max<size_t>(1, max_threads)),
      max_queued_(max_queued),
      name_(name.substr(0, 15)) {}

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

bool WorkerPool::RoomLocked() const {
  // Threads that will take a task without waiting for one to finish: idle
  // ones nobody has woken yet, awake ones looking for work, ones not started.
  size_t free = (sleeping_ - wakeups_) + searching_ + (max_threads_ - threads_.size());
  return tasks_.size() < free + max_queued_;
}

bool WorkerPool::TrySubmit(std::function<void()> task, std::function<bool()> ended) {
  std::vector<std::function<void()>> gone;  // waiting tasks whose callers have left
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!RoomLocked()) {
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->ended && it->ended()) {
          gone.push_back(std::move(it->run));
          it = tasks_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (RoomLocked()) {
      tasks_.push_back(Task{std::move(task), std::move(ended)});
      accepted = true;
      if (!WakeOneLocked() && threads_.empty()) {
        tasks_.pop_back();  // nobody would ever run it
        accepted = false;
      }
    }
  }
  for (auto& run : gone) run();
  return accepted;
}

bool WorkerPool::WakeOneLocked() {
  if (tasks_.empty() || searching_ > 0) return true;
  if (sleeping_ > wakeups_) {
    ++wakeups_;
    ++searching_;
    cv_.notify_one();
  } else if (threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), name_.c_str());
        Loop();
      });
    } catch (const std::system_error& e) {
      // Out of threads or memory: the threads already running take the task
      // when they are free.
      logging::Error("cannot start a thread for " + name_ + ": " + e.what());
      return false;
    }
    ++searching_;
  }
  return true;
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
    std::function<void()> task = std::move(tasks_.front().run);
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
