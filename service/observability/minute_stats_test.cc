/*
 * Checks the arithmetic of a report, its JSON text and its delivery over HTTP. The first tests
 * call the pure functions with literal samples. The fixture runs a real HTTP server on loopback in
 * its own thread and records each post together with the log as it stood then, which lets a test
 * prove the order of posting and logging. Raw sockets play the peers that stay silent or refuse
 * the connection.
 */
#include "service/observability/minute_stats.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "service/logging/testing/log_fixture.h"

namespace observability {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

MinuteSample Sample(std::vector<double> ms, int64_t drops = 0) {
  MinuteSample s;
  // Milliseconds to whole nanoseconds: 12.5 becomes 12500000.
  for (double v : ms) s.durations.emplace_back(static_cast<int64_t>(v * 1e6));
  s.drops = drops;
  return s;
}

std::vector<double> OneTo(int n) {
  std::vector<double> v;
  for (int i = n; i >= 1; --i) v.push_back(i);  // any order
  return v;
}

TEST(MinuteReportTest, Percentiles) {
  struct Case {
    const char* name;
    std::vector<double> ms;
    float qps, avg, med, t90, t99, t99p9;
  };
  // Averages follow the whole-millisecond total: 12.5 counts as 12, and 3 + 7.25 = 10.25 counts as
  // 10, giving 5.
  const Case cases[] = {
      {"empty minute", {}, 0, 0, 0, 0, 0, 0},
      {"one call", {12.5}, 1.0f / 60, 12, 12.5, 12.5, 12.5, 12.5},
      // n/2 = 1: the largest; every higher rank is 0.
      {"two calls", {3, 7.25}, 2.0f / 60, 5, 7.25, 7.25, 7.25, 7.25},
      // 5th largest of 1..10, then ranks 1 and 0.
      {"ten calls", OneTo(10), 10.0f / 60, 5.5, 6, 10, 10, 10},
      // 500th, 100th, 10th and 1st largest of 1..1000.
      {"thousand calls", OneTo(1000), 1000.0f / 60, 500.5, 501, 901, 991, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinuteReport r = ComputeReport("svc", Sample(c.ms, 3), 1700000000, 42);
    EXPECT_EQ(r.name, "svc");
    EXPECT_EQ(r.drops, 3);
    EXPECT_FLOAT_EQ(r.qps, c.qps);
    EXPECT_FLOAT_EQ(r.avg, c.avg);
    EXPECT_FLOAT_EQ(r.med, c.med);
    EXPECT_FLOAT_EQ(r.t90, c.t90);
    EXPECT_FLOAT_EQ(r.t99, c.t99);
    EXPECT_FLOAT_EQ(r.t99p9, c.t99p9);
  }
  // The average uses the total in whole milliseconds: 1.9 + 1.9 = 3.8 -> 3.
  EXPECT_FLOAT_EQ(ComputeReport("svc", Sample({1.9, 1.9}), 0, 0).avg, 1.5f);
}

TEST(MinuteReportTest, Json) {
  // The quote in the name must come out escaped. The total 12.6 ms counts as 12, so avg is 6; with
  // two calls every percentile is the larger one, and qps is 2/60 in float digits.
  MinuteReport r = ComputeReport("a\"b", Sample({12.5, 0.1}), 1700000000, 42);
  EXPECT_EQ(ReportJson(r),
            "{\"name\":\"a\\\"b\",\"tm\":1700000000,\"pid\":42,\"qps\":0.033333335,\"drops\":0,"
            "\"avg\":6,\"med\":12.5,\"t90\":12.5,\"t99\":12.5,\"t99p9\":12.5}");
}

class FixedSource : public StatsSource {
 public:
  std::string name() const override { return "svc"; }
  MinuteSample TakeAndReset() override {
    std::lock_guard<std::mutex> lock(mu);
    // Leaves an empty sample behind, so a second report without new data sees no calls and no
    // drops.
    return std::exchange(next, {});
  }
  std::mutex mu;
  MinuteSample next;
};

class MinuteStatsTest : public logging::testing::LogTest {
 protected:
  void SetUp() override {
    logging::testing::LogTest::SetUp();
    // Runs on a server thread, so what it records is guarded by mu_. The log is read on entry,
    // while the client is still waiting for its answer.
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::string log_so_far = Log();
      std::lock_guard<std::mutex> lock(mu_);
      bodies_.push_back(req.body);
      logs_at_post_.push_back(log_so_far);
      content_types_.push_back(req.get_header_value("Content-Type"));
      res.status = status_;
      res.set_content("nope", "text/plain");
    });
    // Binding first makes the port known before the listening thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  void TearDown() override {
    // Makes listen_after_bind() return; without it the join would wait forever.
    server_.stop();
    thread_.join();
    logging::testing::LogTest::TearDown();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }
  // Both streams together, so a check does not depend on which one a record went to.
  std::string Log() const { return Stdout() + Stderr(); }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 200;
  std::vector<std::string> bodies_, content_types_, logs_at_post_;
};

TEST_F(MinuteStatsTest, ReportsOnlyAfterStartAndPostsBeforeLogging) {
  auto source = std::make_shared<FixedSource>();
  // The hour-long period keeps the timer out of the test: the reports come from the direct calls
  // below, and `next` can be set without its mutex.
  MinuteStats stats(Url(), source, std::chrono::hours(1));
  stats.Report();  // before the first call: nothing
  EXPECT_EQ(Log(), "");
  stats.Start();
  source->next = Sample({12.5}, 2);
  stats.Report();
  stats.Report();  // a minute without calls
  std::string log = Log();
  // One call in a minute is 0.017 per second, printed as 0.0. The average shows 12.0 beside a
  // median of 12.5 because of the whole-millisecond total.
  EXPECT_NE(log.find("(svc) - qps: 0.0/s, drops: 2, avg time: 12.0ms, med: 12.5ms, 90th: 12.5ms, "
                     "99th: 12.5ms, 99.9th: 12.5ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(svc) - qps: 0.0/s, drops: 0, avg time: 0.0ms, med: 0.0ms, 90th: 0.0ms, "
                     "99th: 0.0ms, 99.9th: 0.0ms"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"level\":\"stat\""), std::string::npos) << log;
  std::lock_guard<std::mutex> lock(mu_);
  // The call before Start() posted nothing, and the empty minute was posted like any other.
  ASSERT_EQ(bodies_.size(), 2u);
  EXPECT_NE(bodies_[0].find("\"drops\":2,\"avg\":12,\"med\":12.5"), std::string::npos);
  EXPECT_EQ(content_types_[0], "application/json; charset=utf-8");
  // The log as seen by the handler has no stat line yet, so the post came first.
  EXPECT_EQ(logs_at_post_[0].find("(svc) - qps"), std::string::npos) << logs_at_post_[0];
}

TEST_F(MinuteStatsTest, RefusedReportIsLogged) {
  // Set before any request is sent, so the handler cannot be reading it at the same time.
  status_ = 500;
  EXPECT_FALSE(PostReport(Url(), ComputeReport("svc", {}, 0, 0)));
  std::string log = Log();
  // The reason repeats the code because it is the whole status text.
  EXPECT_NE(log.find("write report failed, code: 500, reason: 500 Internal Server Error"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("submit failed"), std::string::npos) << log;
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(bodies_.size(), 1u);  // not retried
}

// A loopback socket on a free port, listening or not (then a connection is
// refused); its port in *port.
int LoopbackSocket(bool listening, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `a` is still 0, so the system picks a free one; getsockname below reads it back.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  // The caller closes it. While it is open the port stays taken, so no other process can start
  // answering there.
  return fd;
}

// A peer that takes the connection and never answers: given up after 5 s.
TEST_F(MinuteStatsTest, SilentPeerIsGivenUp) {
  int port = 0;
  // The system completes the connection from the listen backlog although nothing accepts it, so
  // the client gets through and then waits for an answer.
  int fd = LoopbackSocket(true, &port);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/report";
  EXPECT_FALSE(PostReport(url, ComputeReport("svc", {}, 0, 0)));
  ::close(fd);
  std::string log = Log();
  // The quotes are escaped because the message sits inside a JSON log record.
  EXPECT_NE(log.find("Post \\\"" + url + "\\\": "), std::string::npos) << log;
  EXPECT_NE(log.find("\"level\":\"error\""), std::string::npos) << log;
  // That record belongs to posts that were answered; here there was no answer.
  EXPECT_EQ(log.find("submit failed"), std::string::npos) << log;
}

TEST_F(MinuteStatsTest, FailureRecordHidesTheUrlsPasswordAndQuery) {
  int port = 0;
  // Bound but not listening, so the connection fails at once and the failure record can be
  // examined without a wait.
  int fd = LoopbackSocket(false, &port);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  EXPECT_FALSE(PostReport("http://user:s3cret@" + address + "/report?token=t0k3n",
                          ComputeReport("svc", {}, 0, 0)));
  ::close(fd);
  std::string log = Log();
  // The user name and the query key stay readable; only the password and the query value are
  // masked.
  EXPECT_NE(log.find("Post \\\"http://user:xxxxx@" + address + "/report?token=xxxxx\\\": "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0k3n"), std::string::npos) << log;
}

}  // namespace
}  // namespace observability
