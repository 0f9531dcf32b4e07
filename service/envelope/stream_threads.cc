/*
 * Grows a set of threads on demand up to a fixed limit and reuses them. TryStart hands a task to a
 * waiting thread through handed_ or starts a new thread with it. Loop runs the task, then waits
 * for the next. The destructor sets stopping_, and threads leave once handed_ is empty.
 */
#include "service/envelope/stream_threads.h"

#include <pthread.h>

#include <system_error>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"

namespace envelope {

StreamThreads::StreamThreads(size_t limit, std::string name)
    : limit_(limit), name_(name.substr(0, 15)) {}

StreamThreads::~StreamThreads() {
  {
    common::MutexLock lock(&mu_);
    stopping_ = true;
  }
  cv_.SignalAll();
  for (std::thread& t : threads_) t.join();
}

bool StreamThreads::TryStart(std::function<void()> task) {
  common::MutexLock lock(&mu_);
  // A thread stays counted in idle_ until it wakes, so tasks already handed over are set against
  // it: with one idle and one handed, nobody is free and a new thread is needed.
  if (handed_.size() < idle_) {  // an idle thread takes it
    handed_.push_back(std::move(task));
    cv_.Signal();
    return true;
  }
  if (threads_.size() >= limit_) return false;
  try {
    threads_.emplace_back([this, task = std::move(task)]() mutable {
      pthread_setname_np(pthread_self(), name_.c_str());
      Loop(std::move(task));
    });
  } catch (const std::system_error& e) {
    logging::Error("cannot start a thread for " + name_ + ": " + e.what());
    return false;
  }
  return true;
}

void StreamThreads::Loop(std::function<void()> task) {
  for (;;) {
    task();
    // Frees what the task captured before a wait that may be long.
    task = nullptr;
    common::MutexLock lock(&mu_);
    ++idle_;
    while (handed_.empty() && !stopping_) cv_.Wait(&mu_);
    --idle_;
    if (handed_.empty()) return;  // stopping, and no task left
    task = std::move(handed_.front());
    handed_.pop_front();
  }
}

}  // namespace envelope
