#include "service/shedding/shedder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "service/observability/fake_clock.h"
#include "service/shedding/rt_floor.h"
#include "service/shedding/shedding_stat.h"

namespace shedding {
namespace {

using std::chrono::milliseconds;

class ShedderTest : public ::testing::Test {
 protected:
  ShedderTest() : shedder_({900, [this] { return cpu_; }, fake_.clock()}) {}

  void Advance(std::chrono::nanoseconds d) { fake_.mono += d; }

  Shedder::Ticket Admit() {
    Shedder::Ticket t;
    Shedder::Refusal r;
    EXPECT_TRUE(shedder_.Allow(&t, &r)) << r.Text();
    return t;
  }

  // Three buckets of ten calls of 50 ms each: the window carries
  // 10 passes x 10 buckets a second x 0.05 s x headroom 2 = 10 calls.
  void FillWindow() {
    for (int bucket = 0; bucket < 3; ++bucket) {
      std::vector<Shedder::Ticket> calls;
      for (int i = 0; i < 10; ++i) calls.push_back(Admit());
      Advance(milliseconds(50));
      for (const auto& t : calls) shedder_.Finish(t, false);
      Advance(milliseconds(50));
    }
  }

  // Puts `n` calls in flight and raises the smoothed in-flight count by
  // finishing a few more that were started with them.
  std::vector<Shedder::Ticket> Crowd(int n) {
    std::vector<Shedder::Ticket> calls;
    for (int i = 0; i < n + 10; ++i) calls.push_back(Admit());
    Advance(milliseconds(60));
    for (int i = 0; i < 10; ++i) {
      shedder_.Finish(calls.back(), false);
      calls.pop_back();
    }
    return calls;
  }

  observability::FakeClock fake_;
  int64_t cpu_ = 0;
  Shedder shedder_;
};

TEST_F(ShedderTest, NeverRefusesBelowTheThreshold) {
  cpu_ = 899;
  FillWindow();
  std::vector<Shedder::Ticket> calls = Crowd(100);
  for (int i = 0; i < 100; ++i) Admit();
  EXPECT_EQ(shedder_.flying(), 200);
}

TEST_F(ShedderTest, RefusesWhenHotAndMoreAreInFlightThanTheWindowCarries) {
  FillWindow();
  cpu_ = 950;
  // While the smoothed count stays low a burst is let in.
  std::vector<Shedder::Ticket> burst;
  for (int i = 0; i < 8; ++i) burst.push_back(Admit());
  for (const auto& t : burst) shedder_.Finish(t, false);

  std::vector<Shedder::Ticket> calls = Crowd(30);
  Shedder::Ticket t;
  Shedder::Refusal r;
  ASSERT_FALSE(shedder_.Allow(&t, &r));
  EXPECT_EQ(r.cpu, 950);
  EXPECT_EQ(r.max_pass, 10);
  EXPECT_NEAR(r.min_rt_ms, 50, 0.01);
  EXPECT_FALSE(r.hot);
  EXPECT_EQ(r.flying, 30);
  EXPECT_EQ(r.max_flight, 10);
  EXPECT_GT(r.avg_flying, 10);
  EXPECT_EQ(shedder_.flying(), 30);  // a refused call is not in flight

  // Once the crowd has gone, calls are admitted again at once.
  for (const auto& c : calls) shedder_.Finish(c, false);
  for (int i = 0; i < 3; ++i) shedder_.Finish(Admit(), false);
}

// The cool-off runs for a second from the last moment the CPU was seen at
// the threshold; the refusals within it do not prolong it.
TEST_F(ShedderTest, CoolOffSecondAfterTheCpuWasLastAtTheThreshold) {
  FillWindow();
  cpu_ = 950;
  std::vector<Shedder::Ticket> calls = Crowd(30);
  Shedder::Ticket t;
  Shedder::Refusal r;
  ASSERT_FALSE(shedder_.Allow(&t, &r));
  EXPECT_FALSE(r.hot);  // nothing was refused before

  cpu_ = 100;  // the CPU cools down, the crowd is still there
  for (int i = 0; i < 9; ++i) {
    Advance(milliseconds(100));
    ASSERT_FALSE(shedder_.Allow(&t, &r));
    EXPECT_TRUE(r.hot);
  }
  EXPECT_EQ(r.cpu, 100);
  EXPECT_EQ(r.Text().substr(0, 60), "dropreq, cpu: 100, maxPass: 10, minRt: 50.00, hot: true, fly");

  Advance(milliseconds(101));  // a second after the CPU was last at the threshold
  Admit();
}

TEST_F(ShedderTest, FailedCallsLeaveTheFlightButNotTheWindow) {
  std::vector<Shedder::Ticket> calls;
  for (int i = 0; i < 20; ++i) calls.push_back(Admit());
  Advance(milliseconds(30));
  for (const auto& t : calls) shedder_.Finish(t, true);
  EXPECT_EQ(shedder_.flying(), 0);
  Advance(milliseconds(200));

  // Without any passed call the window assumes one pass a bucket of 1 s.
  cpu_ = 950;
  std::vector<Shedder::Ticket> crowd = Crowd(30);
  Shedder::Ticket t;
  Shedder::Refusal r;
  ASSERT_FALSE(shedder_.Allow(&t, &r));
  EXPECT_EQ(r.max_pass, 1);
  EXPECT_EQ(r.min_rt_ms, 1000);
}

// One processor shared by every admitted call, each needing 2 ms of it: it
// serves 500 calls a second. The admitted calls take longer the more of them
// share the processor, so the response times of an overload grow with the
// flight the shedder lets in.
class ProcessorSharedTest : public ShedderTest {
 protected:
  struct Phase {
    int seconds;
    double calls_per_second;
    int64_t cpu;
  };
  struct Outcome {
    int64_t most_in_flight = 0;  // over the last `measured_s` seconds
    int64_t served = 0;          // in the same seconds
  };

  // Runs the phases in steps of 100 us.
  Outcome Run(const std::vector<Phase>& phases, int measured_s) {
    struct Call {
      Shedder::Ticket ticket;
      double left_us;
    };
    std::vector<Call> running;
    int total_steps = 0;
    for (const Phase& p : phases) total_steps += p.seconds * 10000;
    const int measured_from = total_steps - measured_s * 10000;
    Outcome out;
    double arrivals = 0;
    int step = 0;
    for (const Phase& p : phases) {
      cpu_ = p.cpu;
      for (int i = 0; i < p.seconds * 10000; ++i, ++step) {
        for (arrivals += p.calls_per_second / 10000; arrivals >= 1; arrivals -= 1) {
          Shedder::Ticket t;
          Shedder::Refusal r;
          if (shedder_.Allow(&t, &r)) running.push_back({t, 2000});
        }
        const bool measured = step >= measured_from;
        if (measured) out.most_in_flight = std::max(out.most_in_flight, shedder_.flying());
        const double share = 100.0 / static_cast<double>(std::max<size_t>(1, running.size()));
        Advance(std::chrono::microseconds(100));
        std::vector<Call> still;
        for (Call& c : running) {
          c.left_us -= share;
          if (c.left_us > 0) {
            still.push_back(c);
            continue;
          }
          shedder_.Finish(c.ticket, false);
          if (measured) ++out.served;
        }
        running.swap(still);
      }
    }
    return out;
  }
};

// After five seconds at half the capacity, calls are offered at three times
// it for a minute with the CPU above the threshold: the flight stays near
// what the processor carries, and the processor stays busy.
TEST_F(ProcessorSharedTest, SustainedOverloadKeepsTheFlightSmall) {
  Outcome o = Run({{5, 250, 500}, {60, 1500, 950}}, 30);
  EXPECT_LE(o.most_in_flight, 4);
  EXPECT_GE(o.served, 30 * 500 * 95 / 100);  // the processor kept busy
}

// The smoothed CPU usage crosses the threshold only seconds after the
// overload began, when hundreds of calls share the processor and every
// response time of the window is hundreds of times the unloaded one. The
// bound is built on the response time from before the overload, so it cuts
// the flight back to a few calls instead of following it.
TEST_F(ProcessorSharedTest, AFlightGrownBeforeTheCpuRoseIsCutBack) {
  Outcome o = Run({{5, 250, 500}, {7, 550, 850}, {40, 1500, 950}}, 30);
  EXPECT_LE(o.most_in_flight, 4);
  EXPECT_GE(o.served, 30 * 500 * 95 / 100);
}

TEST(PassWindowTest, KeepsFiveSecondsOfCompletedBuckets) {
  PassWindow w;
  auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  for (int i = 0; i < 4; ++i) w.Add(t0, milliseconds(40));
  w.Add(t0 + milliseconds(100), milliseconds(10));
  w.Add(t0 + milliseconds(100), milliseconds(30));

  EXPECT_EQ(w.Summarize(t0).max_pass, 0);  // still filling
  PassWindow::Summary s = w.Summarize(t0 + milliseconds(200));
  EXPECT_EQ(s.max_pass, 4);
  EXPECT_DOUBLE_EQ(s.mean_pass, 3);  // over the buckets since the first pass
  EXPECT_DOUBLE_EQ(s.min_rt_ms, 20);
  EXPECT_DOUBLE_EQ(w.LastSecondRtMs(t0 + milliseconds(200)), 200.0 / 6);
  s = w.Summarize(t0 + milliseconds(1000));
  EXPECT_DOUBLE_EQ(s.mean_pass, 0.6);  // empty buckets count
  s = w.Summarize(t0 + milliseconds(5050));
  EXPECT_EQ(s.max_pass, 2);  // the first bucket has left the window
  EXPECT_DOUBLE_EQ(s.mean_pass, 2.0 / 49);
  EXPECT_EQ(w.Summarize(t0 + milliseconds(5150)).max_pass, 0);
  EXPECT_EQ(w.LastSecondRtMs(t0 + milliseconds(5150)), 0);

  // A bucket reused for a later span starts from zero.
  w.Add(t0 + milliseconds(5000), milliseconds(5));
  s = w.Summarize(t0 + milliseconds(5150));
  EXPECT_EQ(s.max_pass, 1);
  EXPECT_DOUBLE_EQ(s.min_rt_ms, 5);
}

// The remembered response time falls at once, is kept while calls are being
// refused, and rises again only after two epochs without a refusal.
TEST(RtFloorTest, KeepsTheUnloadedResponseTimeThroughAnOverload) {
  constexpr int64_t kSecond = 1'000'000'000, kNever = INT64_MIN;
  const int64_t e = std::chrono::nanoseconds(RtFloor::kEpoch).count();
  RtFloor f;
  EXPECT_EQ(f.Get(), std::numeric_limits<double>::infinity());
  struct Step {
    int64_t at;         // ns
    double rt_ms;       // observed
    int64_t last_drop;  // ns
    double want;        // Get() after it
  } steps[] = {
      {100 * e, 4, kNever, 4},
      {100 * e + kSecond, 2, kNever, 2},        // falls at once
      {101 * e, 9, kNever, 2},                  // one calm epoch ended: still kept
      {102 * e + kSecond, 50, kNever, 9},       // two: forgotten
      {103 * e, 80, 102 * e + 2 * kSecond, 9},  // refusals: kept through the
      {105 * e, 90, 104 * e, 9},                // overload, also across a
      {106 * e, 95, 105 * e + kSecond, 9},      // gap without passed calls
      {107 * e, 12, 105 * e + kSecond, 12},     // a calm epoch after it
      {108 * e, 14, 105 * e + kSecond, 12},
      {110 * e, 15, 105 * e + kSecond, 15},  // a calm gap: all new
  };
  for (const Step& s : steps) {
    f.Observe(s.at, s.rt_ms, s.last_drop);
    EXPECT_EQ(f.Get(), s.want) << "at epoch " << s.at / e;
  }
}

TEST(SheddingStatTest, ReportsTheMinuteAndStartsAgain) {
  int64_t cpu = 321;
  SheddingStat stat("rpc", [&] { return cpu; });
  for (int i = 0; i < 5; ++i) stat.IncTotal();
  for (int i = 0; i < 5; ++i) stat.IncPass();
  EXPECT_EQ(stat.TakeReport(), "(rpc) shedding_stat [1m], cpu: 321, total: 5, pass: 5, drop: 0");
  stat.IncTotal();
  stat.IncTotal();
  stat.IncPass();
  stat.IncDrop();
  EXPECT_EQ(stat.TakeReport(),
            "(rpc) shedding_stat_drop [1m], cpu: 321, total: 2, pass: 1, drop: 1");
  EXPECT_EQ(stat.TakeReport(), "(rpc) shedding_stat [1m], cpu: 321, total: 0, pass: 0, drop: 0");
}

}  // namespace
}  // namespace shedding
