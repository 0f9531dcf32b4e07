#include "service/envelope/stream_threads.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "service/logging/logging.h"

namespace envelope {

StreamThreads::StreamThreads(size_t limit, std::string name)
    : limit_(limit), name_(name.substr(0, 15)) {}

StreamThreads::~StreamThreads() {
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

bool StreamThreads::TryStart(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ >= limit_) return false;
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      pthread_setname_np(pthread_self(), name_.c_str());
      task();
      task = nullptr;  // nothing of the task outlives the count below
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) ended_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    logging::Error("cannot start a thread for " + name_ + ": " + e.what());
    std::lock_guard<std::mutex> lock(mu_);
    if (--running_ == 0) ended_.notify_all();
    return false;
  }
  return true;
}

}  // namespace envelope
