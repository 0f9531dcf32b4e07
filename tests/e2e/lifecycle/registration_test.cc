// Black-box registration of build/action in a real etcd: the record's key,
// value and lease, its withdrawal on SIGTERM, re-registration after the lease
// was revoked from outside, address substitution and etcd down at start.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "service/envelope/testing/raw_client.h"
#include "tests/e2e/lifecycle/own_etcd.h"
#include "tests/e2e/lifecycle/shell.h"
#include "tests/support/config.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The standard output of etcdctl with these arguments.
std::string Etcdctl(const std::string& endpoint, const std::string& args) {
  return lifecycletest::Shell("ETCDCTL_API=3 etcdctl --endpoints=" + endpoint + " " + args);
}

struct Record {
  std::string key;
  std::string value;
  int64_t lease = 0;
};

// The records under `prefix` ("Key", "Value" and "Lease" of etcdctl's fields output).
std::vector<Record> Records(const std::string& endpoint, const std::string& prefix) {
  std::string out = Etcdctl(endpoint, "get --prefix '" + prefix + "' -w fields");
  std::vector<Record> records;
  // Lines read `"Key" : "k"`, `"Value" : "v"` and `"Lease" : 123`.
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string l = out.substr(at, end - at);
    at = end + 1;
    size_t sep = l.find("\" : ");
    if (l.empty() || l[0] != '"' || sep == std::string::npos) continue;
    std::string field = l.substr(1, sep - 1), value = l.substr(sep + 4);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (field == "Key") records.push_back({value, "", 0});
    if (records.empty()) continue;
    if (field == "Value") records.back().value = value;
    if (field == "Lease") records.back().lease = std::stoll(value);
  }
  return records;
}

std::string Hex(int64_t lease) { return fmt::format("{:x}", lease); }

// A key prefix no other test uses.
std::string UniqueKey(const std::string& name) {
  return "action-test/" + name + "/" + std::to_string(::getpid()) + "-" +
         std::to_string(Clock::now().time_since_epoch().count());
}

struct Service {
  Service(const std::string& config_text, const std::vector<std::string>& env = {}) {
    std::string path = testsupport::WriteTempFile("action.yaml", config_text);
    process = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::ActionBinary(), "-f", path}, env);
  }
  std::unique_ptr<testsupport::Process> process;
};

std::string EtcdLines(const std::string& endpoint, const std::string& key, int64_t id) {
  return fmt::format("Log: {{Level: info}}\nEtcd: {{Hosts: ['{}'], Key: '{}', ID: {}}}\n", endpoint,
                     key, id);
}

TEST(RegistrationTest, RecordKeyValueLeaseAndWithdrawalOnSigterm) {
  REQUIRE_SERVER_ENV(endpoint, "ACTION_TEST_ETCD_ENDPOINT");
  for (int64_t id : {0, 42}) {
    SCOPED_TRACE(id);
    std::string key = UniqueKey("forms");
    int port = testsupport::FreePort();
    Service s(testsupport::MinimalConfig(port, EtcdLines(endpoint, key, id)));
    ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << s.process->Stderr();

    std::vector<Record> records = Records(endpoint, key + "/");
    ASSERT_EQ(records.size(), 1u) << Etcdctl(endpoint, "get --prefix " + key);
    const Record& r = records[0];
    EXPECT_EQ(r.key, key + "/" + std::to_string(id > 0 ? id : r.lease));
    EXPECT_EQ(r.value, "127.0.0.1:" + std::to_string(port));
    std::string ttl = Etcdctl(endpoint, "lease timetolive " + Hex(r.lease));
    EXPECT_NE(ttl.find("granted with TTL(10s)"), std::string::npos) << ttl;

    s.process->Signal(SIGTERM);
    ASSERT_EQ(s.process->Wait(5s), 0) << s.process->Stderr();
    EXPECT_TRUE(Records(endpoint, key + "/").empty()) << "withdrawn at once, not at lease end";
    std::string gone = Etcdctl(endpoint, "lease timetolive " + Hex(r.lease));
    EXPECT_NE(gone.find("already expired"), std::string::npos) << gone;
  }
}

TEST(RegistrationTest, RevokedLeaseIsFollowedByANewRecord) {
  REQUIRE_SERVER_ENV(endpoint, "ACTION_TEST_ETCD_ENDPOINT");
  std::string key = UniqueKey("revoked");
  int port = testsupport::FreePort();
  Service s(testsupport::MinimalConfig(port, EtcdLines(endpoint, key, 0)));
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << s.process->Stderr();
  std::vector<Record> first = Records(endpoint, key + "/");
  ASSERT_EQ(first.size(), 1u);
  Etcdctl(endpoint, "lease revoke " + Hex(first[0].lease));

  // The keeper sees the lease gone at its next renewal (a third of the 10 s
  // time-to-live), then registers again within a second.
  std::vector<Record> now;
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    now = Records(endpoint, key + "/");
    if (now.size() == 1 && now[0].lease != first[0].lease) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].lease, first[0].lease);
  EXPECT_EQ(now[0].key, key + "/" + std::to_string(now[0].lease)) << "a new key with ID 0";
  EXPECT_EQ(now[0].value, "127.0.0.1:" + std::to_string(port));
  // Revoking the lease that was already gone failed, and says so.
  EXPECT_NE(s.process->Stderr().find("etcd publisher revoke: "), std::string::npos)
      << s.process->Stderr();

  s.process->Signal(SIGTERM);
  ASSERT_EQ(s.process->Wait(5s), 0);
  EXPECT_TRUE(Records(endpoint, key + "/").empty());
}

TEST(RegistrationTest, AnyHostIsReplacedByPodIp) {
  REQUIRE_SERVER_ENV(endpoint, "ACTION_TEST_ETCD_ENDPOINT");
  std::string key = UniqueKey("podip");
  int port = testsupport::FreePort();
  std::string config = testsupport::MinimalConfig(port, EtcdLines(endpoint, key, 7));
  config.replace(config.find("ListenOn: 127.0.0.1:"), 20, "ListenOn: 0.0.0.0:");
  Service s(config, {"POD_IP=10.0.0.7"});
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << s.process->Stderr();
  std::vector<Record> records = Records(endpoint, key + "/");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value, "10.0.0.7:" + std::to_string(port));
  EXPECT_NE(s.process->Stdout().find("Starting rpc server at 0.0.0.0:" + std::to_string(port)),
            std::string::npos)
      << "the start line shows ListenOn as configured";
  s.process->Signal(SIGTERM);
  ASSERT_EQ(s.process->Wait(5s), 0);
}

TEST(RegistrationTest, EtcdDownAtStartEndsTheStartAfterTheDialLimit) {
  int port = testsupport::FreePort();
  std::string down = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  Service s(testsupport::MinimalConfig(port, EtcdLines(down, "action.rpc", 0)));
  auto start = Clock::now();
  int status = s.process->Wait(20s);
  auto took = Clock::now() - start;
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1000) << "still running";
  EXPECT_GT(took, 4s);
  EXPECT_LT(took, 10s);
  EXPECT_NE(s.process->Stdout().find("Starting rpc server at"), std::string::npos);
  EXPECT_NE(s.process->Stderr().find("etcd: cannot connect to " + down), std::string::npos)
      << s.process->Stderr();
}

// etcd lost while serving: calls go on, each failed attempt to register again
// is logged, and the record is back once etcd is. The second host never
// answers: the connection uses the first one that does.
TEST(RegistrationTest, EtcdLostWhileServingIsFollowedByANewRecord) {
  lifecycletest::OwnEtcd etcd;
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  std::string down = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  int port = testsupport::FreePort();
  Service s(testsupport::MinimalConfig(
      port, fmt::format("Log: {{Level: info}}\nEtcd: {{Hosts: ['{}', '{}'], Key: lost}}\n", down,
                        etcd.endpoint())));
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << s.process->Stderr();
  std::vector<Record> first = Records(etcd.endpoint(), "lost/");
  ASSERT_EQ(first.size(), 1u);

  etcd.Kill();
  // The lease can no longer be renewed; once its time-to-live has passed the
  // keeper gives it up and tries to register every second.
  auto end = Clock::now() + 20s;
  while (s.process->Stderr().find("etcd publisher doRegister: ") == std::string::npos &&
         Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(s.process->Stderr().find("etcd publisher doRegister: "), std::string::npos)
      << s.process->Stderr();
  EXPECT_TRUE(envelope::testing::WaitForPort(port, 1s)) << "still serving";

  etcd.Start();
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  std::vector<Record> now;
  for (end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(200ms)) {
    now = Records(etcd.endpoint(), "lost/");
    if (now.size() == 1 && now[0].lease != first[0].lease) break;
  }
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].lease, first[0].lease);
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5s), 0);
}

// With hosts but no key nothing is registered and etcd is never dialled.
TEST(RegistrationTest, NoKeyMeansNoRegistration) {
  int port = testsupport::FreePort();
  std::string down = "127.0.0.1:" + std::to_string(testsupport::FreePort());
  Service s(testsupport::MinimalConfig(port, EtcdLines(down, "", 0)));
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 5s)) << s.process->Stderr();
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5s), 0);
}

}  // namespace
