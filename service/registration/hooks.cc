#include "service/registration/hooks.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"

namespace lifecycle {

namespace {

// One list of actions and the count of its started actions still running.
class HookList {
 public:
  // An action added after the list has run starts at once.
  void Add(std::function<void()> action) {
    {
      common::MutexLock lock(&mu_);
      if (!ran_) {
        actions_.push_back(std::move(action));
        return;
      }
      ++running_;
    }
    Start(std::move(action));
  }

  void Run() {
    std::vector<std::function<void()>> actions;
    {
      common::MutexLock lock(&mu_);
      ran_ = true;
      actions.swap(actions_);
      running_ += static_cast<int>(actions.size());
    }
    for (auto& action : actions) Start(std::move(action));
  }

  void Wait() {
    common::MutexLock lock(&mu_);
    while (running_ != 0) finished_.Wait(&mu_);
  }

 private:
  // Runs `action` on its own thread; running_ already counts it.
  void Start(std::function<void()> action) {
    std::thread([this, action = std::move(action)] {
      try {
        action();
      } catch (const std::exception& e) {
        logging::Errorf("shutdown hook failed: {}", e.what());
      } catch (...) {
        logging::Error("shutdown hook failed");
      }
      common::MutexLock lock(&mu_);
      if (--running_ == 0) finished_.SignalAll();
    }).detach();
  }

  common::Mutex mu_;
  common::CondVar finished_;
  std::vector<std::function<void()>> actions_ ABSL_GUARDED_BY(mu_);
  int running_ ABSL_GUARDED_BY(mu_) = 0;
  bool ran_ ABSL_GUARDED_BY(mu_) = false;
};

// Never destroyed: hook threads may outlive main.
HookList& WrapUp() {
  static HookList* list = new HookList;
  return *list;
}
HookList& Shutdown() {
  static HookList* list = new HookList;
  return *list;
}

}  // namespace

void AddWrapUpHook(std::function<void()> action) { WrapUp().Add(std::move(action)); }
void AddShutdownHook(std::function<void()> action) { Shutdown().Add(std::move(action)); }
void RunWrapUpHooks() { WrapUp().Run(); }
void RunShutdownHooks() { Shutdown().Run(); }
void WaitForWrapUpHooks() { WrapUp().Wait(); }

}  // namespace lifecycle
