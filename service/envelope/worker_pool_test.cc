#include "service/envelope/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "service/logging/testing/log_fixture.h"

namespace envelope {
namespace {

using namespace std::chrono_literals;

// A peak starts threads; once the load is lower, the threads it no longer
// needs end after the idle limit, and a later peak starts them again.
TEST(WorkerPoolTest, ThreadsAPeakNeededEndWhenIdle) {
  WorkerPool pool(8, 16, "test-pool", 200ms);
  for (int peak = 0; peak < 2; ++peak) {
    std::latch release(1);
    std::latch started(8);
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.TrySubmit([&] {
        started.count_down();
        release.wait();
      }));
    }
    started.wait();
    EXPECT_EQ(pool.threads(), 8u);
    release.count_down();
    // One task at a time keeps one thread busy; the other seven end.
    std::atomic<int> ran{0};
    auto until = std::chrono::steady_clock::now() + 2s;
    while (pool.threads() > 1 && std::chrono::steady_clock::now() < until) {
      std::latch done(1);
      ASSERT_TRUE(pool.TrySubmit([&] {
        ++ran;
        done.count_down();
      }));
      done.wait();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pool.threads(), 1u) << "peak " << peak;
    EXPECT_GT(ran.load(), 0);
  }
  // Idle altogether: the last one ends too, and work still gets a thread.
  ASSERT_TRUE(logging::testing::WaitFor([&] { return pool.threads() == 0; }));
  std::latch done(1);
  ASSERT_TRUE(pool.TrySubmit([&] { done.count_down(); }));
  done.wait();
}

// A task may hold the pool's last owner (an operation that outlives its
// server keeps the chain, and so the pool, alive): the pool then ends on its
// own thread when the task does, and the other tasks queued still run.
TEST(WorkerPoolTest, MayEndFromItsOwnTask) {
  struct Owner {
    std::shared_ptr<WorkerPool> pool;
    std::promise<void> ended;
    ~Owner() {
      pool.reset();
      ended.set_value();
    }
  };
  auto owner = std::make_shared<Owner>();
  owner->pool = std::make_shared<WorkerPool>(1, 4, "test-pool");
  std::future<void> ended = owner->ended.get_future();
  std::latch release(1);
  std::atomic<int> ran{0};
  ASSERT_TRUE(owner->pool->TrySubmit([owner, &release, &ran] {
    release.wait();
    ++ran;
  }));
  ASSERT_TRUE(owner->pool->TrySubmit([&ran] { ++ran; }));
  owner.reset();
  release.count_down();
  ended.wait();
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace envelope
