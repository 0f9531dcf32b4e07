/*
 * Exercises deadlines, cancellation across copies and the hex form of trace identifiers, using
 * short real delays.
 */
#include "common/context/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace common {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, DeadlineAndCancellation) {
  Context bg;
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.has_deadline());

  auto info = std::make_shared<CallInfo>(CallInfo{"/action.Action/Ping", "127.0.0.1:5", {}});
  Context call = Context::ForCall(info, Context::Clock::time_point::max());
  Context short_ctx = call.WithTimeout(20ms);
  EXPECT_TRUE(short_ctx.Err().ok());
  // The 5 s bound is only a ceiling; the context's own 20 ms deadline ends the wait.
  EXPECT_EQ(short_ctx.WaitDone(Context::Clock::now() + 5s), ErrDeadlineExceeded());
  EXPECT_TRUE(call.Err().ok());  // the parent keeps its own deadline

  // The thread cancels its own copy of call, which must end the wait on the original through the
  // shared state.
  std::thread t([call] {
    std::this_thread::sleep_for(10ms);
    call.Cancel();
  });
  EXPECT_EQ(call.WaitDone(Context::Clock::now() + 5s), ErrCanceled());
  t.join();
  EXPECT_EQ(short_ctx.Err(), ErrCanceled());  // copies share the signal
  EXPECT_EQ(short_ctx.info().method, "/action.Action/Ping");
}

TEST(ContextTest, TraceHex) {
  TraceIds ids;
  EXPECT_FALSE(ids.valid());
  // Byte 15 is the last one, so its two digits end the 32-digit string, while span byte 0 begins
  // the 16-digit one.
  ids.trace_id[15] = 0xab;
  ids.span_id[0] = 0x01;
  EXPECT_TRUE(ids.valid());
  EXPECT_EQ(ids.TraceHex(), "000000000000000000000000000000ab");
  EXPECT_EQ(ids.SpanHex(), "0100000000000000");
}

}  // namespace
}  // namespace common
