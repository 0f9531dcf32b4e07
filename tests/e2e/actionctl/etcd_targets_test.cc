// The client's discovery against a real etcd: records under the prefix put,
// changed, deleted and expired with their lease show up and vanish in the
// addresses; a watch broken by an etcd restart is followed by a fresh read.
#include "cmd/actionctl/client/etcd_targets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/lifecycle/own_etcd.h"
#include "tests/e2e/lifecycle/shell.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;
using Addresses = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string Etcdctl(const std::string& endpoint, const std::string& args) {
  return lifecycletest::Shell("ETCDCTL_API=3 etcdctl --endpoints=" + endpoint + " " + args);
}

std::string UniqueKey(const std::string& name) {
  return "actionctl-test/" + name + "/" + std::to_string(::getpid()) + "-" +
         std::to_string(Clock::now().time_since_epoch().count());
}

// Waits up to `limit` for the addresses to become `want`; the last seen.
Addresses WaitFor(const actionclient::EtcdTargets& targets, const Addresses& want,
                  std::chrono::milliseconds limit = 5s) {
  Addresses now;
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    now = targets.Addresses();
    if (now == want) break;
  }
  return now;
}

actionclient::EtcdTargets::Options For(const std::string& endpoint, const std::string& key) {
  return {{endpoint}, actionclient::EtcdTargets::PrefixOf(key), "", "", std::nullopt};
}

TEST(EtcdTargetsTest, RecordsShowUpAndVanish) {
  REQUIRE_SERVER_ENV(endpoint, "ACTION_TEST_ETCD_ENDPOINT");
  const std::string key = UniqueKey("records");
  Etcdctl(endpoint, "put " + key + "/1 127.0.0.1:9001");
  Etcdctl(endpoint, "put " + key + "/2 127.0.0.1:9002");
  // Neither the key itself nor a longer key beside the prefix is a record.
  Etcdctl(endpoint, "put " + key + " 127.0.0.1:9900");
  Etcdctl(endpoint, "put " + key + "0/1 127.0.0.1:9901");

  actionclient::EtcdTargets targets(For(endpoint, key));
  ASSERT_FALSE(targets.WaitFirstRead(10s));
  EXPECT_EQ(targets.Addresses(), (Addresses{"127.0.0.1:9001", "127.0.0.1:9002"}));

  Etcdctl(endpoint, "put " + key + "/3 127.0.0.1:9003");
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9001", "127.0.0.1:9002", "127.0.0.1:9003"}),
            (Addresses{"127.0.0.1:9001", "127.0.0.1:9002", "127.0.0.1:9003"}));
  Etcdctl(endpoint, "put " + key + "/1 127.0.0.1:9011");  // changed
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9002", "127.0.0.1:9003", "127.0.0.1:9011"}),
            (Addresses{"127.0.0.1:9002", "127.0.0.1:9003", "127.0.0.1:9011"}));
  Etcdctl(endpoint, "del " + key + "/2");
  Etcdctl(endpoint, "put " + key + "/4 127.0.0.1:9003");  // the same address twice counts once
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9003", "127.0.0.1:9011"}),
            (Addresses{"127.0.0.1:9003", "127.0.0.1:9011"}));

  // A record under a lease goes when the lease runs out, without a delete.
  std::string granted = Etcdctl(endpoint, "lease grant 2");  // "lease 694d... granted with TTL(2s)"
  ASSERT_EQ(granted.rfind("lease ", 0), 0u) << granted;
  std::string lease = granted.substr(6, granted.find(' ', 6) - 6);
  Etcdctl(endpoint, "put --lease=" + lease + " " + key + "/5 127.0.0.1:9005");
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9003", "127.0.0.1:9005", "127.0.0.1:9011"}),
            (Addresses{"127.0.0.1:9003", "127.0.0.1:9005", "127.0.0.1:9011"}));
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9003", "127.0.0.1:9011"}, 10s),
            (Addresses{"127.0.0.1:9003", "127.0.0.1:9011"}));

  Etcdctl(endpoint, "del --prefix " + key);
  EXPECT_EQ(WaitFor(targets, {}), Addresses{});
}

TEST(EtcdTargetsTest, ReadsAgainAfterEtcdRestarts) {
  lifecycletest::OwnEtcd etcd;
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  Etcdctl(etcd.endpoint(), "put fleet/1 127.0.0.1:9001");
  actionclient::EtcdTargets targets(For(etcd.endpoint(), "fleet"));
  ASSERT_FALSE(targets.WaitFirstRead(10s));
  EXPECT_EQ(targets.Addresses(), Addresses{"127.0.0.1:9001"});

  etcd.Kill();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(targets.Addresses(), Addresses{"127.0.0.1:9001"}) << "kept while etcd is away";
  etcd.Start();
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  // Changes made while the watch was down, and after.
  EXPECT_EQ(Etcdctl(etcd.endpoint(), "del fleet/1"), "1\n");
  EXPECT_EQ(Etcdctl(etcd.endpoint(), "put fleet/2 127.0.0.1:9002"), "OK\n");
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9002"}, 15s), Addresses{"127.0.0.1:9002"});
  Etcdctl(etcd.endpoint(), "put fleet/3 127.0.0.1:9003");
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9002", "127.0.0.1:9003"}),
            (Addresses{"127.0.0.1:9002", "127.0.0.1:9003"}));
}

// With authentication on in etcd, the account's token opens the read and the
// watch; without an account nothing is read.
TEST(EtcdTargetsTest, AccountIsUsedWhenEtcdChecksAccounts) {
  lifecycletest::OwnEtcd etcd;
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  const std::string ep = etcd.endpoint();
  Etcdctl(ep, "user add root:rootpw");
  std::string on = Etcdctl(ep, "auth enable");
  ASSERT_NE(on.find("Authentication Enabled"), std::string::npos) << on;
  const std::string as_root = ep + " --user=root:rootpw";
  Etcdctl(as_root, "put fleet/1 127.0.0.1:9001");

  actionclient::EtcdTargets::Options options = For(ep, "fleet");
  options.user = "root";
  options.pass = "rootpw";
  actionclient::EtcdTargets targets(options);
  ASSERT_FALSE(targets.WaitFirstRead(10s));
  EXPECT_EQ(targets.Addresses(), Addresses{"127.0.0.1:9001"});
  Etcdctl(as_root, "put fleet/2 127.0.0.1:9002");
  EXPECT_EQ(WaitFor(targets, {"127.0.0.1:9001", "127.0.0.1:9002"}),
            (Addresses{"127.0.0.1:9001", "127.0.0.1:9002"}));

  actionclient::EtcdTargets anonymous(For(ep, "fleet"));
  EXPECT_TRUE(anonymous.WaitFirstRead(2s));
  EXPECT_TRUE(anonymous.Addresses().empty());
}

// An endpoint that refuses connections passes the turn at once, as the
// registration's connection does, instead of holding the read for its time limit.
TEST(EtcdTargetsTest, AnUnreachableEndpointPassesTheTurn) {
  REQUIRE_SERVER_ENV(endpoint, "ACTION_TEST_ETCD_ENDPOINT");
  const std::string key = UniqueKey("turn");
  Etcdctl(endpoint, "put " + key + "/1 127.0.0.1:9001");
  actionclient::EtcdTargets::Options options = For(endpoint, key);
  options.endpoints.insert(options.endpoints.begin(),
                           "127.0.0.1:" + std::to_string(testsupport::FreePort()));
  actionclient::EtcdTargets targets(options);
  common::Error err = targets.WaitFirstRead(2s);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(targets.Addresses(), Addresses{"127.0.0.1:9001"});
  Etcdctl(endpoint, "del --prefix " + key);
}

TEST(EtcdTargetsTest, NoEtcdMeansNoFirstRead) {
  actionclient::EtcdTargets targets(For("127.0.0.1:1", "fleet"));
  common::Error err = targets.WaitFirstRead(1s);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("etcd"), std::string::npos) << err.text();
  EXPECT_TRUE(targets.Addresses().empty());
}

}  // namespace
