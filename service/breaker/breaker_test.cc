/*
 * Tests the breaker on fake clocks with a chosen random draw, so that each refusal can be worked
 * out by hand from the outcomes recorded before it. The fixture supplies those options and
 * collects the alert texts. Two further tests stand outside it: one checks the rolling window
 * against a slow recount over random steps, the other runs a shared breaker from several threads
 * on its default clock and random source.
 */
#include "service/breaker/breaker.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/err/panic.h"
#include "service/breaker/rolling_window.h"
#include "service/observability/fake_clock.h"

namespace breaker {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A breaker on fake clocks, with a settable draw and captured alerts.
class BreakerTest : public ::testing::Test {
 protected:
  // Builds options tied to this fixture: the lambdas capture `this`, so a breaker made from them
  // must not outlive the test. `draw_` is read at each call, which lets a test change it after the
  // breaker exists.
  Breaker::Options Options(bool real_random = false) {
    Breaker::Options o;
    o.clock = fake_.clock();
    if (!real_random) o.random = [this] { return draw_; };
    // The text is built at once, because a FunctionRef doesn't own its callable and must not be
    // kept past the call.
    o.alert = [this](absl::FunctionRef<std::string()> text) { alerts_.push_back(text()); };
    return o;
  }

  static std::chrono::system_clock::time_point LocalTime(int h, int m, int s) {
    return observability::FakeClock::Local(2024, 3, 5, h, m, s);
  }

  // Goes around Allow(), so the wanted mix of outcomes is recorded in full even when the breaker
  // would already refuse.
  static void Record(Breaker& b, int failures, int successes) {
    for (int i = 0; i < failures; ++i) b.MarkFailure("");
    for (int i = 0; i < successes; ++i) b.MarkSuccess();
  }

  observability::FakeClock fake_;
  double draw_ = 0;
  std::vector<std::string> alerts_;
};

// The refusal ratio is max(0, (total - 5 - 1.5 * accepts) / (total + 1)); a
// draw below it refuses, a draw at it lets the request through.
TEST_F(BreakerTest, RefusalRatio) {
  struct Case {
    int failures, successes;
    double ratio;
  };
  // Five failures give (5 - 5) / 6 = 0 and still pass; the sixth gives 1/7. Ten of each land
  // exactly on zero: 20 - 5 - 15.
  const Case cases[] = {
      {0, 0, 0},   {5, 0, 0},           {6, 0, 1.0 / 7}, {100, 0, 95.0 / 101},
      {10, 10, 0}, {20, 10, 10.0 / 31}, {0, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.failures << " failures, " << c.successes << " successes");
    Breaker b("b", Options());
    Record(b, c.failures, c.successes);
    // A draw of 0 lies below every positive ratio, so the call passes exactly when the ratio is
    // zero.
    draw_ = 0;
    EXPECT_EQ(b.Allow().ok(), c.ratio == 0);
    draw_ = c.ratio;
    EXPECT_TRUE(b.Allow().ok());
    if (c.ratio > 0) {
      // The largest double below the ratio must refuse, which pins the comparison to the exact
      // boundary.
      draw_ = std::nextafter(c.ratio, 0.0);
      EXPECT_TRUE(b.Allow().Is(ErrServiceUnavailable()));
    }
  }
}

TEST_F(BreakerTest, HundredFailuresRefuseNinetyFiveOfHundredOne) {
  Breaker b("b", Options(/*real_random=*/true));
  Record(b, 100, 0);
  const int n = 40000;
  int refused = 0;
  for (int i = 0; i < n; ++i) refused += b.Allow().ok() ? 0 : 1;
  // Refusals are not recorded, so every draw sees the same window.
  double p = static_cast<double>(refused) / n;
  EXPECT_NEAR(p, 95.0 / 101, 0.01);  // about 8 standard deviations
}

// Two batches of 50 failures, 5 s apart, show old outcomes leaving the window. The time steps are
// multiples of 250 ms, so 9.75 s is 39 buckets and 10 s is 40, the first distance that no longer
// counts.
TEST_F(BreakerTest, OldBucketsLeaveTheWindow) {
  Breaker b("b", Options());
  Record(b, 50, 0);
  fake_.mono += seconds(5);
  Record(b, 50, 0);
  draw_ = std::nextafter(95.0 / 101, 0.0);
  EXPECT_FALSE(b.Allow().ok());

  // 9.75 s after the first batch it still counts; at 10 s only the second one does.
  fake_.mono += milliseconds(4750);
  EXPECT_FALSE(b.Allow().ok());
  fake_.mono += milliseconds(250);
  // With 50 failures left the ratio is (50 - 5) / 51. Passing at that draw and refusing just below
  // it proves that the first batch is gone in full.
  draw_ = 45.0 / 51;
  EXPECT_TRUE(b.Allow().ok());
  draw_ = std::nextafter(45.0 / 51, 0.0);
  EXPECT_FALSE(b.Allow().ok());

  // After 10 quiet seconds everything passes.
  fake_.mono += seconds(5);
  // The second batch is now 10 s old as well. The window is empty and the ratio negative, so even
  // a draw of 0 passes.
  draw_ = 0;
  EXPECT_TRUE(b.Allow().ok());
}

TEST_F(BreakerTest, LastErrorsNewestFirstWithTimeOfDay) {
  Breaker b("b", Options());
  auto fail = [](std::string text) { return [text] { return common::Error::New(text); }; };
  auto never = [](const common::Error&) { return false; };
  fake_.wall = LocalTime(9, 5, 1);
  (void)b.Do(fail("A"), never);
  fake_.wall = LocalTime(9, 5, 2);
  (void)b.Do(fail("B"), never);
  fake_.wall = LocalTime(13, 7, 3);
  (void)b.Do(fail("C"), never);
  // Accepted errors and failures without error leave no entry.
  (void)b.Do(fail("accepted"), [](const common::Error&) { return true; });
  (void)b.Do([] { return common::Error(); }, never);
  // The five calls above leave a total of 5 with one success, so the ratio stays below zero and
  // none of them was refused, although the draw is 0.
  EXPECT_EQ(b.LastErrors(), "13:07:03 C\n09:05:02 B\n09:05:01 A");

  // Six texts have now been added to a ring of five, so A, the oldest, is overwritten.
  for (const char* t : {"D", "E", "F"}) b.MarkFailure(t);
  EXPECT_EQ(b.LastErrors(), "13:07:03 F\n13:07:03 E\n13:07:03 D\n13:07:03 C\n09:05:02 B");
}

TEST_F(BreakerTest, DefaultAcceptableCountsErrorsAsFailures) {
  Breaker b("b", Options());
  // All six calls run, since five failures still give a ratio of 0. The sixth raises it to 1/7,
  // and the next call is refused.
  for (int i = 0; i < 6; ++i) (void)b.Do([] { return common::Error::New("x"); }, nullptr);
  EXPECT_FALSE(b.Allow().ok());
}

TEST_F(BreakerTest, ExceptionIsRecordedAsFailureAndRethrown) {
  Breaker b("b", Options());
  for (int i = 0; i < 6; ++i) {
    // The acceptance function would approve anything, but it isn't asked when the request throws.
    // The later refusal shows that the six exceptions counted as failures.
    try {
      (void)b.Do([]() -> common::Error { throw common::Panic("boom"); },
                 [](const common::Error&) { return true; });
      ADD_FAILURE() << "no exception";
    } catch (const common::Panic& p) {
      EXPECT_STREQ(p.what(), "boom");
    }
  }
  EXPECT_EQ(b.LastErrors(), "");
  int ran = 0;
  common::Error err = b.Do(
      [&] {
        ++ran;
        return common::Error();
      },
      nullptr);
  EXPECT_TRUE(err.Is(ErrServiceUnavailable()));
  EXPECT_EQ(err.text(), "circuit breaker is open");
  EXPECT_EQ(ran, 0);
}

TEST_F(BreakerTest, RefusalRaisesAlertWithProcessAndLastErrors) {
  Breaker b("/action.Action/Ping", Options());
  fake_.wall = LocalTime(8, 0, 0);
  // Five failures leave the ratio at 0, so the sixth call below is still admitted. The seventh is
  // the first one refused and raises the single alert.
  for (int i = 0; i < 5; ++i) (void)b.Do([] { return common::Error::New("db down"); }, nullptr);
  EXPECT_TRUE(alerts_.empty());
  (void)b.Do([] { return common::Error::New("last"); }, nullptr);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_FALSE(b.Do([] { return common::Error(); }, nullptr).ok());
  ASSERT_EQ(alerts_.size(), 1u);
  // The ring holds five texts, so "last" pushed out one of the five "db down" entries and four
  // remain.
  EXPECT_EQ(alerts_[0], std::string("proc(") + program_invocation_short_name + "/" +
                            std::to_string(getpid()) +
                            "), callee: /action.Action/Ping, breaker is open and requests "
                            "dropped\nlast errors:\n08:00:00 last\n08:00:00 db down\n08:00:00 db "
                            "down\n08:00:00 db down\n08:00:00 db down");
  // Ties the reported process name to the test binary, so the test must run under this name.
  EXPECT_EQ(std::string(program_invocation_short_name), "breaker_test");
}

// The window keeps its sum as it moves: against a recount of every outcome
// over random steps (within a bucket, across a few, past the whole window,
// and back to an earlier time, which counts as the latest one).
TEST(RollingWindowTest, KeptSumMatchesARecount) {
  struct Outcome {
    int64_t epoch;
    bool accepted;
  };
  // Each step passes its time to either Add or Reduce, so the window sees the same times as
  // `latest` does.
  RollingWindow w;
  std::vector<Outcome> seen;
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 rng(7);
  auto t = std::chrono::steady_clock::time_point(seconds(1000));
  int64_t latest = INT64_MIN;
  auto epoch_of = [](std::chrono::steady_clock::time_point at) {
    return std::chrono::floor<milliseconds>(at.time_since_epoch()) / RollingWindow::kBucketSpan;
  };
  for (int step = 0; step < 20000; ++step) {
    // One step in ten may jump up to 12 s, past the 10 s window; one in ten goes back; the others
    // move by less than 300 ms, to the same bucket or one of the next two.
    switch (rng() % 10) {
      case 0:
        t += milliseconds(rng() % 12000);
        break;
      case 1:
        t -= milliseconds(rng() % 600);
        break;
      default:
        t += milliseconds(rng() % 300);
        break;
    }
    latest = std::max(latest, epoch_of(t));
    if (rng() % 3 != 0) {
      bool accepted = rng() % 2 == 0;
      w.Add(t, accepted);
      // Stored under `latest` rather than the bucket of `t`, as an outcome given an earlier time
      // counts in the newest bucket.
      seen.push_back({latest, accepted});
    } else {
      RollingWindow::Sum want;
      for (const Outcome& o : seen) {
        if (o.epoch > latest - RollingWindow::kBuckets) {
          ++want.total;
          want.accepts += o.accepted ? 1 : 0;
        }
      }
      RollingWindow::Sum got = w.Reduce(t);
      ASSERT_EQ(got.total, want.total) << "step " << step;
      ASSERT_EQ(got.accepts, want.accepts) << "step " << step;
    }
  }
}

// Shared by many threads on the real clocks and random source: every admitted
// request runs exactly once and the last errors stay well formed.
TEST(BreakerConcurrencyTest, ManyThreads) {
  // Empty clock and random members select the defaults. The alert builds its message, so the last
  // errors are also read during refusals.
  Breaker b("shared",
            Breaker::Options{{}, {}, [](absl::FunctionRef<std::string()> m) { (void)m(); }});
  std::atomic<int> ran{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        common::Error err = b.Do(
            [&] {
              ++ran;
              return (i + t) % 3 == 0 ? common::Error() : common::Error::New("e");
            },
            nullptr);
        if (err.Is(ErrServiceUnavailable())) ++refused;
        if (i % 100 == 0) {
          std::string last = b.LastErrors();
          // Five entries have at most four separators, as the text "e" holds no line feed.
          EXPECT_LE(std::count(last.begin(), last.end(), '\n'), 4);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each call is either run or refused, so the two counters must add up to all 20000 calls.
  EXPECT_EQ(ran + refused, 4 * 5000);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace breaker
