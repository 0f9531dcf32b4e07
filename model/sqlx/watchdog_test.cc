/*
 * Runs a real Watchdog thread against socket pairs and measures when the watched end is shut down.
 * The tests poll that end as a waiting statement would, then ask End() whether the watch fired and
 * Works() whether data still flows. Upper time bounds are loose to allow for scheduling.
 */
#include "model/sqlx/watchdog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace sqlx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected socket pair; the watched end is fds[0].
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  // Waits without a time limit until fds[0] is readable or hung up.
  void WaitUntilEnded() const {
    pollfd p{fds[0], POLLIN, 0};
    // After 5000 ms poll returns 0 and the assertion fails, so a watchdog that never fires cannot
    // hang the run. The assertion leaves this helper, not the calling test.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
  }
  // Whether fds[0] still carries data both ways.
  bool Works() const {
    char c = 'x';
    // MSG_NOSIGNAL turns a send on a shut-down socket into an error return; otherwise SIGPIPE
    // would kill the test process.
    if (send(fds[1], &c, 1, MSG_NOSIGNAL) != 1 || recv(fds[0], &c, 1, 0) != 1) return false;
    return send(fds[0], &c, 1, MSG_NOSIGNAL) == 1 && recv(fds[1], &c, 1, 0) == 1;
  }
};

TEST(WatchdogTest, DeadlineShutsTheSocketDownOnTime) {
  // Declared first so that it is destroyed last: the watch must end before its context, the
  // sockets and the watchdog go away.
  Watchdog dog;
  SocketPair s;
  common::Context ctx = common::Context().WithTimeout(150ms);
  auto start = Clock::now();
  Watchdog::Watch watch(&dog, s.fds[0], ctx);
  ASSERT_TRUE(watch.active());
  s.WaitUntilEnded();
  auto took = Clock::now() - start;
  // The deadline was fixed just before start was taken, so slightly less than 150 ms may be
  // measured.
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 400ms);
  // The shutdown can wake the poll before fired_ is set, but both happen under the lock that End()
  // takes to remove the watch, so it reads true.
  EXPECT_TRUE(watch.End());
  EXPECT_FALSE(s.Works());
}

TEST(WatchdogTest, CancellationShutsTheSocketDown) {
  Watchdog dog;
  SocketPair s;
  // Without a deadline, the regular look at cancellations is what ends this wait. The thread
  // cancels through a copy, which has to reach the context being watched.
  common::Context ctx = common::Context::ForCall(nullptr, Clock::time_point::max());
  Watchdog::Watch watch(&dog, s.fds[0], ctx);
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  s.WaitUntilEnded();
  canceller.join();
  EXPECT_LT(Clock::now() - start, 400ms);
  EXPECT_TRUE(watch.End());
}

TEST(WatchdogTest, AnEndedWatchNeverTouchesTheSocket) {
  Watchdog dog;
  SocketPair s;
  common::Context ctx = common::Context().WithTimeout(50ms);
  {
    Watchdog::Watch watch(&dog, s.fds[0], ctx);
    EXPECT_TRUE(s.Works());
    EXPECT_FALSE(watch.End());
  }
  std::this_thread::sleep_for(150ms);  // well past the deadline
  EXPECT_TRUE(s.Works());
}

TEST(WatchdogTest, ManyWatchesEachEndAtTheirOwnDeadline) {
  // Later watches with earlier deadlines must wake the thread sooner.
  Watchdog dog;
  SocketPair late, early;
  common::Context late_ctx = common::Context().WithTimeout(2s);
  common::Context early_ctx = common::Context().WithTimeout(100ms);
  Watchdog::Watch late_watch(&dog, late.fds[0], late_ctx);
  auto start = Clock::now();
  Watchdog::Watch early_watch(&dog, early.fds[0], early_ctx);
  early.WaitUntilEnded();
  EXPECT_LT(Clock::now() - start, 400ms);
  EXPECT_TRUE(early_watch.End());
  // About 100 ms of its 2 s have passed, so firing one watch must leave the other's socket alone.
  EXPECT_FALSE(late_watch.End());
  EXPECT_TRUE(late.Works());
}

TEST(WatchdogTest, AContextThatCannotEndIsNotWatched) {
  Watchdog dog;
  SocketPair s;
  common::Context ctx;
  Watchdog::Watch watch(&dog, s.fds[0], ctx);
  EXPECT_FALSE(watch.active());
  // The temporary context dies with this statement, which is fine because a null watchdog makes
  // the constructor return before keeping its address.
  Watchdog::Watch none(nullptr, s.fds[0], common::Context().WithTimeout(1s));
  EXPECT_FALSE(none.active());
}

}  // namespace
}  // namespace sqlx
