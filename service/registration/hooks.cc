#include "service/registration/hooks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/logging/logging.h"

namespace lifecycle {

namespace {

// One list of actions and the count of its started actions still running.
class HookList {
 public:
  // An action added after the list has run starts at once.
  void Add(std::function<void()> action) {
    {
      std::lock_guard<std::mutex> lock(mu_);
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
      std::lock_guard<std::mutex> lock(mu_);
      ran_ = true;
      actions.swap(actions_);
      running_ += static_cast<int>(actions.size());
    }
    for (auto& action : actions) Start(std::move(action));
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    finished_.wait(lock, [this] { return running_ == 0; });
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
      std::lock_guard<std::mutex> lock(mu_);
      if (--running_ == 0) finished_.notify_all();
    }).detach();
  }

  std::mutex mu_;
  std::condition_variable finished_;
  std::vector<std::function<void()>> actions_;
  int running_ = 0;
  bool ran_ = false;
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
