#include "service/envelope/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"

namespace envelope {

WorkerPool::WorkerPool(size_t max_threads, size_t max_queued, std::string name,
                       std::chrono::milliseconds idle_limit)
    : max_threads_(std::max<size_t>(1, max_threads)),
      max_queued_(max_queued),
      name_(name.substr(0, 15)),
      idle_limit_(idle_limit) {}

namespace {

// On a thread of a pool: where to note that the pool has ended under it (a
// task held the pool's last owner).
thread_local bool* this_thread_pool_ended = nullptr;

}  // namespace

WorkerPool::~WorkerPool() {
  {
    common::MutexLock lock(&mu_);
    stopping_ = true;
    for (Sleeper* s : sleeping_) s->cv.Signal();
  }
  // No thread ends on its own once stopping_ is set. A thread of the pool
  // running this (from a task's end) cannot join itself: it is let go, and
  // leaves its loop without touching the pool again; it runs here what the
  // others leave.
  for (std::thread& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      *this_thread_pool_ended = true;
      t.detach();
    } else {
      t.join();
    }
  }
  for (std::thread& t : ended_) t.join();
  for (Task& task : tasks_) task.run();
}

size_t WorkerPool::threads() {
  common::MutexLock lock(&mu_);
  return threads_.size();
}

size_t WorkerPool::DefaultSize() {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(16, 8 * cores);
}

bool WorkerPool::RoomLocked() const {
  // Threads that will take a task without waiting for one to finish: idle
  // ones nobody has woken yet, awake ones looking for work, ones not started.
  size_t free = sleeping_.size() + searching_ + (max_threads_ - threads_.size());
  return tasks_.size() < free + max_queued_;
}

bool WorkerPool::TrySubmit(std::function<void()> task, std::function<bool()> ended) {
  std::vector<std::function<void()>> gone;  // waiting tasks whose callers have left
  bool accepted = false;
  {
    common::MutexLock lock(&mu_);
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
  if (!sleeping_.empty()) {
    Sleeper* s = sleeping_.back();
    sleeping_.pop_back();
    s->woken = true;
    ++searching_;
    s->cv.Signal();
  } else if (threads_.size() < max_threads_) {
    for (std::thread& t : ended_) t.join();  // they hold no lock and are at their end
    ended_.clear();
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

void WorkerPool::RetireSelfLocked() {
  auto self = std::find_if(threads_.begin(), threads_.end(), [](const std::thread& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  ended_.push_back(std::move(*self));
  threads_.erase(self);
}

void WorkerPool::Loop() {
  bool pool_ended = false;
  this_thread_pool_ended = &pool_ended;
  mu_.Lock();
  for (;;) {
    // Here this thread counts as searching.
    while (tasks_.empty()) {
      --searching_;
      if (stopping_) {
        mu_.Unlock();
        return;
      }
      Sleeper self;
      sleeping_.push_back(&self);
      const auto until = std::chrono::steady_clock::now() + idle_limit_;
      while (!self.woken && !stopping_ && self.cv.WaitUntil(&mu_, until)) {
      }
      if (!self.woken && !stopping_) {
        // Idle for the whole limit: this thread is not needed.
        sleeping_.erase(std::find(sleeping_.begin(), sleeping_.end(), &self));
        RetireSelfLocked();
        mu_.Unlock();
        return;
      }
      if (!self.woken) {  // stopping
        sleeping_.erase(std::find(sleeping_.begin(), sleeping_.end(), &self));
        mu_.Unlock();
        return;
      }
      // The waker took this thread off sleeping_ and counted it as searching.
    }
    std::function<void()> task = std::move(tasks_.front().run);
    tasks_.pop_front();
    --searching_;
    WakeOneLocked();  // more waiting: someone else looks at them
    mu_.Unlock();
    task();
    task = nullptr;  // what it held may have been the pool's last owner
    if (pool_ended) return;
    mu_.Lock();
    ++searching_;
  }
}

}  // namespace envelope
