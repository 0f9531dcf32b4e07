#include "common/sync/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace common {
namespace {

using namespace std::chrono_literals;

struct Flag {
  Mutex mu;
  CondVar cv;
  bool set ABSL_GUARDED_BY(mu) = false;
};

TEST(CondVarTest, WaitUntilTellsAWakeUpFromTheDeadline) {
  Flag f;
  {
    MutexLock lock(&f.mu);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.cv.WaitUntil(&f.mu, start + 20ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  }
  std::thread setter([&f] {
    std::this_thread::sleep_for(10ms);
    MutexLock lock(&f.mu);
    f.set = true;
    f.cv.SignalAll();
  });
  {
    MutexLock lock(&f.mu);
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool woken = true;
    while (!f.set && woken) woken = f.cv.WaitUntil(&f.mu, until);
    EXPECT_TRUE(woken);
    EXPECT_TRUE(f.set);  // the lock is held again on return
  }
  setter.join();
}

}  // namespace
}  // namespace common
