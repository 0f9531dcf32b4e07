// A background task that runs a function every interval on a thread of its
// own, from Start until Stop or destruction (which wait for a run in progress).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "common/sync/mutex.h"

namespace observability {

class PeriodicTask {
 public:
  PeriodicTask() = default;
  ~PeriodicTask() { Stop(); }
  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Starts running `fn` every `interval`, first after one interval. Once only.
  void Start(std::chrono::nanoseconds interval, std::function<void()> fn) {
    common::MutexLock lock(&mu_);
    if (thread_.joinable() || stop_) return;
    thread_ = std::thread([this, interval, fn = std::move(fn)] {
      common::MutexLock lock(&mu_);
      for (;;) {
        const auto until = std::chrono::steady_clock::now() + interval;
        while (!stop_ && cv_.WaitUntil(&mu_, until)) {
        }
        if (stop_) return;
        mu_.Unlock();
        fn();
        mu_.Lock();
      }
    });
  }

  void Stop() {
    {
      common::MutexLock lock(&mu_);
      stop_ = true;
    }
    cv_.SignalAll();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  common::Mutex mu_;
  common::CondVar cv_;
  bool stop_ ABSL_GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace observability
