// The lazy opening against listeners that hang up or never greet, so the
// attempts can be counted without a database.
#include "model/sqlx/lazy_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/silent_port.h"

namespace sqlx {
namespace {

// Accepts connections on a loopback port; each one is held for `hold` and then closed.
class HangUpServer {
 public:
  explicit HangUpServer(std::chrono::milliseconds hold) : hold_(hold) {
    fd_ = testsupport::ListenOnLoopback(&port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        std::this_thread::sleep_for(hold_);
        close(c);
      }
    });
  }
  ~HangUpServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::chrono::milliseconds hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(LazyPoolTest, ConcurrentCallersShareOneAttemptAndAFailureIsForgotten) {
  HangUpServer server(std::chrono::milliseconds(300));
  LazyPool lazy("u:secret@tcp(127.0.0.1:" + std::to_string(server.port()) + ")/db", PoolLimits{});
  std::vector<common::Error> errors(8);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] { errors[i] = lazy.Get(common::Context()).error(); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(server.accepted(), 1);
  ASSERT_TRUE(errors[0]);
  EXPECT_EQ(errors[0].text().rfind("Error 20", 0), 0u) << errors[0].text();
  for (const auto& e : errors) EXPECT_EQ(e, errors[0]);  // the very same outcome

  EXPECT_TRUE(lazy.Get(common::Context()).error());
  EXPECT_EQ(server.accepted(), 2);
}

// The data source of a database at the silent port.
std::string Dsn(const testsupport::SilentPort& port, const std::string& params) {
  return "u:p@tcp(127.0.0.1:" + std::to_string(port.port()) + ")/db" + params;
}

TEST(LazyPoolTest, AnOpeningThatGetsNoGreetingEndsAtItsLimit) {
  testsupport::SilentPort port;
  PoolLimits limits;
  limits.open_connect_timeout = std::chrono::milliseconds(200);
  struct Case {
    std::string params;
    long long limit_ms;
  } cases[] = {
      {"", 200},                // the attempt's own connect limit
      {"?timeout=300ms", 300},  // the data source's timeout wins
  };
  for (const Case& c : cases) {
    LazyPool lazy(Dsn(port, c.params), limits);
    common::Error err = lazy.Get(common::Context()).error();
    EXPECT_EQ(err.text(), "mysql: no answer from the server within " + std::to_string(c.limit_ms) +
                              " ms (connecting)")
        << c.params;
  }
}

TEST(LazyPoolTest, EachWaiterLeavesAtItsOwnDeadline) {
  auto port = std::make_unique<testsupport::SilentPort>();
  PoolLimits limits;
  limits.open_connect_timeout = std::chrono::seconds(30);
  LazyPool lazy(Dsn(*port, ""), limits);
  common::Context cancelled =
      common::Context::ForCall(nullptr, common::Context::Clock::time_point::max());
  std::thread canceller([cancelled] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled.Cancel();
  });
  // The caller that starts the attempt leaves as early as those that join it.
  EXPECT_EQ(lazy.Get(common::Context().WithTimeout(std::chrono::milliseconds(100))).error(),
            common::ErrDeadlineExceeded());
  EXPECT_EQ(lazy.Get(cancelled).error(), common::ErrCanceled());
  canceller.join();
  EXPECT_EQ(lazy.Get(common::Context().WithTimeout(std::chrono::milliseconds(-1))).error(),
            common::ErrDeadlineExceeded());
  // Destroying the handle waits for the attempt; closing the port resets its
  // connection, so it ends at once.
  port.reset();
}

TEST(LazyPoolTest, DataSourceWithoutSlashIsRefusedAtFirstUse) {
  LazyPool lazy("user:pw@tcp(127.0.0.1:1)", PoolLimits{});
  EXPECT_EQ(lazy.Get(common::Context()).error().text(),
            "invalid DSN: missing the slash separating the database name");
}

}  // namespace
}  // namespace sqlx
