#include "service/envelope/links/shedding_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "grpc/health/v1/health.pb.h"
#include "service/envelope/links/timeout_link.h"
#include "service/envelope/status.h"
#include "service/envelope/testing/run_unary.h"
#include "service/observability/fake_clock.h"

namespace envelope {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// A server whose calls wait in the handler until the test lets them go, each
// then ending with `outcome`.
class Server {
 public:
  explicit Server(common::Error outcome) : outcome_(std::move(outcome)) {
    SheddingLink::Options o;
    o.cpu_threshold = 900;
    o.cpu = [this] { return cpu.load(); };
    o.count_drop = [this] { ++call_stat_drops; };
    o.on_drop = [this](const std::string& why) { reasons.push_back(why); };
    o.clock = fake.clock();
    o.minute_stats = false;
    link = std::make_shared<SheddingLink>(o);
    Chain chain;
    chain.AddUnary(link);
    run = chain.BindUnary({nullptr, "/t.S/M"},
                          [this](const common::Context&, const MessagePtr&) -> UnaryResult {
                            gate.acquire();
                            if (outcome_) return {nullptr, outcome_};
                            return {std::make_shared<HealthCheckResponse>(), {}};
                          });
  }
  ~Server() {
    gate.release(1000);
    for (auto& t : threads) t.join();
  }

  UnaryResult Call() {
    return testing::RunUnary(run, common::Context(), std::make_shared<HealthCheckRequest>());
  }
  // Starts `n` calls that wait in the handler; returns once all are in flight.
  void Park(int n) {
    int64_t want = link->shedder().flying() + n;
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { Call(); });
    WaitFlying(want);
  }
  // Lets `n` waiting calls end; returns once they have.
  void Release(int n) {
    int64_t want = link->shedder().flying() - n;
    gate.release(n);
    WaitFlying(want);
  }
  void WaitFlying(int64_t n) const {
    while (link->shedder().flying() != n) std::this_thread::yield();
  }

  observability::FakeClock fake;
  std::atomic<int64_t> cpu{0};
  std::atomic<int> call_stat_drops{0};
  std::vector<std::string> reasons;
  std::shared_ptr<SheddingLink> link;
  std::counting_semaphore<1 << 20> gate{0};

 private:
  common::Error outcome_;
  UnaryNext run = Chain().BindUnary({}, {});
  std::vector<std::thread> threads;
};

TEST(SheddingLinkTest, AdmitsEverythingBelowTheThreshold) {
  Server s({});
  s.cpu = 899;
  s.Park(40);
  s.Release(20);
  s.gate.release(1000);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.Call().err);
  s.WaitFlying(0);
  EXPECT_EQ(s.link->stat().TakeReport(),
            "(rpc) shedding_stat [1m], cpu: 899, total: 50, pass: 50, drop: 0");
  EXPECT_TRUE(s.reasons.empty());
  EXPECT_EQ(s.call_stat_drops, 0);
}

// Thirty calls in flight while the CPU is hot; ten of them end, raising the
// smoothed in-flight count above the ten calls an empty window carries. The
// next call is refused. How the ten ended decides whether they fed the
// window: the deadline's error is a failure and does not.
TEST(SheddingLinkTest, RefusesWhenOverloadedAndReportsDeadlinesAsFailures) {
  struct Case {
    common::Error outcome;
    const char* window;
  } cases[] = {
      {{}, "maxPass: 10, minRt: 0.00"},
      {common::Error::New("some failure"), "maxPass: 10, minRt: 0.00"},
      {common::ErrDeadlineExceeded(), "maxPass: 1, minRt: 1000.00"},
      {common::Error::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"),
       "maxPass: 1, minRt: 1000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    Server s(c.outcome);
    s.cpu = 950;
    s.Park(30);
    s.Release(10);
    s.fake.mono += std::chrono::milliseconds(100);  // the ten's bucket is complete

    UnaryResult r = s.Call();
    EXPECT_TRUE(r.err.Is(ErrServiceOverloaded()));
    grpc::Status st = ToStatus(r.err, false);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(st.error_message(), "service overloaded");
    EXPECT_EQ(s.call_stat_drops, 1);
    ASSERT_EQ(s.reasons.size(), 1u);
    EXPECT_EQ(s.reasons[0].rfind(std::string("dropreq, cpu: 950, ") + c.window +
                                     ", hot: false, flying: 20, avgFlying: ",
                                 0),
              0u)
        << s.reasons[0];
    EXPECT_EQ(s.link->stat().TakeReport(),
              "(rpc) shedding_stat_drop [1m], cpu: 950, total: 31, pass: 30, drop: 1");
    EXPECT_EQ(s.link->shedder().flying(), 20);
  }
}

// A call answered by its deadline while its operation runs on stays in the
// flight until the operation returns: it still holds the processor.
TEST(SheddingLinkTest, CountsAnOperationPastItsDeadlineUntilItReturns) {
  SheddingLink::Options o;
  o.cpu = [] { return int64_t{0}; };
  o.minute_stats = false;
  auto link = std::make_shared<SheddingLink>(o);
  std::binary_semaphore entered{0}, gate{0};
  Chain chain;
  chain.AddUnary(link);
  chain.AddUnary(std::make_shared<TimeoutLink>(std::chrono::milliseconds(20)));
  UnaryNext run = chain.BindUnary({nullptr, "/t.S/M"},
                                  [&](const common::Context&, const MessagePtr&) -> UnaryResult {
                                    entered.release();
                                    gate.acquire();
                                    return {std::make_shared<HealthCheckResponse>(), {}};
                                  });

  UnaryResult r = testing::RunUnary(run, common::Context(), std::make_shared<HealthCheckRequest>());
  EXPECT_EQ(ToStatus(r.err, false).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  entered.acquire();
  EXPECT_EQ(link->shedder().flying(), 1);
  gate.release();
  while (link->shedder().flying() != 0) std::this_thread::yield();
}

}  // namespace
}  // namespace envelope
