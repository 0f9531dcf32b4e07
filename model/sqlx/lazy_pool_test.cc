// The lazy opening against a listener that accepts and then hangs up, so the
// attempts can be counted without a database.
#include "model/sqlx/lazy_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace sqlx {
namespace {

// Accepts connections on a loopback port; each one is held for `hold` and then closed.
class HangUpServer {
 public:
  explicit HangUpServer(std::chrono::milliseconds hold) : hold_(hold) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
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
    callers.emplace_back([&, i] { errors[i] = lazy.Get().err; });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(server.accepted(), 1);
  ASSERT_TRUE(errors[0]);
  EXPECT_EQ(errors[0].text().rfind("Error 20", 0), 0u) << errors[0].text();
  for (const auto& e : errors) EXPECT_EQ(e, errors[0]);  // the very same outcome

  EXPECT_TRUE(lazy.Get().err);
  EXPECT_EQ(server.accepted(), 2);
}

TEST(LazyPoolTest, DataSourceWithoutSlashIsRefusedAtFirstUse) {
  LazyPool lazy("user:pw@tcp(127.0.0.1:1)", PoolLimits{});
  EXPECT_EQ(lazy.Get().err.text(), "invalid DSN: missing the slash separating the database name");
}

}  // namespace
}  // namespace sqlx
