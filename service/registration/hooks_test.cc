#include "service/registration/hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace lifecycle {
namespace {

// Every action runs although one throws and one waits for another, so each
// must be on its own thread; the list is emptied by its run.
TEST(HooksTest, ActionsRunTogetherOnceEachAndFailuresStopNothing) {
  std::atomic<int> ran{0};
  std::promise<void> second_started;
  std::shared_future<void> started = second_started.get_future().share();
  AddWrapUpHook([&ran, started] {
    started.wait();  // needs the next action to run at the same time
    ++ran;
  });
  AddWrapUpHook([&ran, &second_started] {
    ++ran;
    second_started.set_value();
  });
  AddWrapUpHook([&ran] {
    ++ran;
    throw std::runtime_error("withdrawal failed");
  });
  RunWrapUpHooks();
  WaitForWrapUpHooks();
  EXPECT_EQ(ran.load(), 3);

  RunWrapUpHooks();  // emptied: nothing runs again
  WaitForWrapUpHooks();
  EXPECT_EQ(ran.load(), 3);

  AddWrapUpHook([&ran] { ++ran; });  // added too late to wait for a run
  WaitForWrapUpHooks();
  EXPECT_EQ(ran.load(), 4);
}

TEST(HooksTest, ShutdownListIsSeparateAndWaitReturnsWhenNothingRuns) {
  std::atomic<int> ran{0};
  std::promise<void> done;
  AddShutdownHook([&ran, &done] {
    ++ran;
    done.set_value();
  });
  WaitForWrapUpHooks();
  EXPECT_EQ(ran.load(), 0);
  RunShutdownHooks();
  done.get_future().wait();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace lifecycle
