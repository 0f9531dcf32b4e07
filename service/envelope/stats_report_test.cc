// The statistics set-up of the server over the process's shutdown hooks
// (which run once per process, hence a binary of its own): the minute report
// starts with the first call and reports once more from the shutdown hooks,
// which also remove the metric families.
#include "service/envelope/stats_report.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "service/logging/testing/log_fixture.h"
#include "service/observability/metrics.h"
#include "service/registration/hooks.h"

namespace envelope {
namespace {

using std::chrono::milliseconds;

class StatsReportTest : public logging::testing::LogTest {
 protected:
  void SetUp() override {
    logging::testing::LogTest::SetUp();
    collector_.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu_);
      bodies_.push_back(req.body);
    });
    port_ = collector_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { collector_.listen_after_bind(); });
    while (!collector_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  void TearDown() override {
    collector_.stop();
    thread_.join();
    logging::testing::LogTest::TearDown();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }
  bool Logged(const std::string& text) const { return Stdout().find(text) != std::string::npos; }
  size_t Posted(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& b : bodies_) n += b.find("\"name\":\"" + name + "\"") != std::string::npos;
    return n;
  }

  httplib::Server collector_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

TEST_F(StatsReportTest, StartsWithTheFirstCallAndEndsWithTheShutdownHooks) {
  StartProcessStats();
  StartProcessStats();
  observability::EnableMetrics();
  observability::RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  ASSERT_NE(observability::DefaultRegistry().Text().find("rpc_server"), std::string::npos);

  auto idle = std::make_shared<CallStats>("idle");
  auto busy = std::make_shared<CallStats>("busy");
  auto last = std::make_shared<CallStats>("last");
  StartStatsReport(Url(), idle, milliseconds(20));
  StartStatsReport(Url(), busy, milliseconds(20));
  StartStatsReport(Url(), last, std::chrono::hours(1));

  // No call yet: no report, however many periods pass.
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(Logged("(busy)")) << Stdout();

  busy->AddDuration(milliseconds(12) + std::chrono::microseconds(500));
  busy->AddDrop();
  last->AddDuration(milliseconds(7));
  ASSERT_TRUE(logging::testing::WaitFor([&] {
    return Logged(
        "(busy) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, "
        "99th: 0.0ms, 99.9th: 0.0ms");
  })) << Stdout()
      << Stderr();
  EXPECT_TRUE(
      Logged("(busy) - qps: 0.0/s, drops: 1, avg time: 12.0ms, med: 12.5ms, 90th: 12.5ms, "
             "99th: 12.5ms, 99.9th: 12.5ms"))
      << Stdout();
  EXPECT_GE(Posted("busy"), 2u);
  EXPECT_FALSE(Logged("(last)")) << Stdout();  // its first minute is not over

  lifecycle::RunShutdownHooks();
  ASSERT_TRUE(logging::testing::WaitFor([&] {
    return Logged(
        "(last) - qps: 0.0/s, drops: 0, avg time: 7.0ms, med: 7.0ms, 90th: 7.0ms, "
        "99th: 7.0ms, 99.9th: 7.0ms");
  })) << Stdout()
      << Stderr();
  EXPECT_TRUE(logging::testing::WaitFor([] {
    return observability::DefaultRegistry().Text().find("rpc_server") == std::string::npos;
  }));
  EXPECT_EQ(Posted("last"), 1u);
  // The hooks' reports end each cycle; give the last of them time to finish.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(Logged("(idle)")) << Stdout();
  EXPECT_EQ(Posted("idle"), 0u);
}

}  // namespace
}  // namespace envelope
