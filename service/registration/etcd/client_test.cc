// The client against a real etcd: a prefix read and followed from the next
// revision (writes, changes, a lease's end), an unreachable endpoint passing
// the turn, and Close ending a watch in flight.
#include "service/registration/etcd/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace etcd {
namespace {

using namespace std::chrono_literals;

// The events a watch hands over, for the test thread to wait on.
class Seen {
 public:
  EventSink Sink() {
    return [this](const std::vector<Event>& events) {
      std::lock_guard<std::mutex> lock(mu_);
      for (const Event& e : events)
        got_.push_back(e.key + (e.deleted ? " deleted" : "=" + e.value));
      cv_.notify_all();
    };
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

TEST(EtcdClientTest, ReadsAndFollowsAPrefixPastAnUnreachableEndpoint) {
  REQUIRE_SERVER_ENV(live, "ACTION_TEST_ETCD_ENDPOINT");
  Settings settings;
  settings.endpoints = {"127.0.0.1:" + std::to_string(testsupport::FreePort()), live};
  Client client(settings);
  const std::string base =
      "etcd-client-test/" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::string prefix = base + "/";

  // Every key of the test goes with `kept` at its end, `lease` sooner.
  common::Result<int64_t> kept = client.Grant(60);
  common::Result<int64_t> lease = client.Grant(60);
  ASSERT_TRUE(kept.ok() && lease.ok()) << kept.error().text() << lease.error().text();
  ASSERT_FALSE(client.Put(prefix + "a", "1", *kept));
  ASSERT_FALSE(client.Put(prefix + "b", "2", *lease));
  ASSERT_FALSE(client.Put(base + "0/a", "beside", *kept));  // shares the text, not the prefix
  ASSERT_FALSE(client.Put(base, "itself", *kept));

  common::Result<Range> now = client.RangePrefix(prefix);
  ASSERT_TRUE(now.ok()) << now.error().text();
  ASSERT_EQ(now->kvs.size(), 2u);
  EXPECT_EQ(now->kvs[0].key + "=" + now->kvs[0].value, prefix + "a=1");
  EXPECT_EQ(now->kvs[1].key + "=" + now->kvs[1].value, prefix + "b=2");

  Seen seen;
  common::Error ended;
  std::thread watcher([&] { ended = client.WatchPrefix(prefix, now->revision + 1, seen.Sink()); });
  ASSERT_FALSE(client.Put(base + "0/a", "still beside", *kept));
  ASSERT_FALSE(client.Put(prefix + "a", "11", *kept));
  ASSERT_FALSE(client.Revoke(*lease));  // its record goes with it
  ASSERT_FALSE(client.Put(prefix + "c", "3", *kept));
  EXPECT_EQ(seen.WaitFor(3),
            (std::vector<std::string>{prefix + "a=11", prefix + "b deleted", prefix + "c=3"}));

  auto closing = std::chrono::steady_clock::now();
  client.Close();
  watcher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(client.RangePrefix(prefix).ok()) << "refused once closed";

  settings.endpoints = {live};
  EXPECT_FALSE(Client(settings).Revoke(*kept));
}

}  // namespace
}  // namespace etcd
