// etcd lost under a registered build/action, killed or hung for longer than
// the lease's time-to-live: the process keeps serving, the log records each
// failed attempt to register again, and once etcd is back the record is back
// under a live lease.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/faults/fault_instance.h"
#include "tests/support/private_servers.h"

namespace faulttest {
namespace {

using namespace std::chrono_literals;

using testsupport::PrivateServer;

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string Etcdctl(const PrivateServer& etcd, const std::string& args) {
  return Run("ETCDCTL_API=3 etcdctl --command-timeout=2s --endpoints=" + etcd.address() + " " +
             args);
}

std::string Base64(const std::string& in) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int have = 0;
  for (char c : in) {
    std::size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;  // '=' padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out += static_cast<char>((bits >> have) & 0xff);
    }
  }
  return out;
}

struct Record {
  std::string key, value;
  int64_t lease = 0;
  bool operator==(const Record&) const = default;
  friend void PrintTo(const Record& r, std::ostream* os) {
    *os << r.key << " = " << r.value << " (lease " << r.lease << ")";
  }
};

// The records under `prefix`, read in one request.
std::vector<Record> Records(const PrivateServer& etcd, const std::string& prefix) {
  auto json =
      nlohmann::json::parse(Etcdctl(etcd, "get --prefix '" + prefix + "' -w json"), nullptr, false);
  std::vector<Record> out;
  if (json.is_discarded() || !json.contains("kvs")) return out;
  for (const auto& kv : json["kvs"]) {
    out.push_back({Base64(kv.value("key", "")), Base64(kv.value("value", "")),
                   kv.value("lease", int64_t{0})});
  }
  return out;
}

// Seconds the lease has left, or -1 when it is gone.
int LeaseLeft(const PrivateServer& etcd, int64_t lease) {
  std::string out = Etcdctl(etcd, fmt::format("lease timetolive {:x}", lease));
  std::size_t at = out.find("remaining(");
  if (at == std::string::npos || out.find("granted with TTL(10s)") == std::string::npos) return -1;
  return std::stoi(out.substr(at + 10));
}

TEST(RegistryFaultsTest, EtcdLostLongerThanTheLeaseAndBack) {
  struct Case {
    std::string name;
    std::function<void(PrivateServer&)> fail, heal;
    std::string logged;  // in error.log
  } cases[] = {
      {"killed and restarted", [](PrivateServer& e) { e.Kill(); },
       [](PrivateServer& e) { ASSERT_TRUE(e.Start()) << e.log(); }, "etcd publisher doRegister: "},
      {"hung and resumed", [](PrivateServer& e) { e.Pause(); },
       [](PrivateServer& e) { e.Resume(); }, "etcd publisher revoke: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto etcd = testsupport::NewPrivateEtcd();
    ASSERT_TRUE(etcd->Start()) << etcd->log();
    Settings settings;
    settings.extra = fmt::format("Etcd: {{Hosts: ['{}'], Key: faults}}\n", etcd->address());
    FaultInstance s(settings);
    ASSERT_TRUE(s.ready()) << s.process().Stderr();
    std::vector<Record> records;
    for (auto end = Clock::now() + 5s; Clock::now() < end && records.empty();
         std::this_thread::sleep_for(100ms)) {
      records = Records(*etcd, "faults/");
    }
    ASSERT_EQ(records.size(), 1u) << Etcdctl(*etcd, "get --prefix faults/") << etcd->log()
                                  << s.process().Stderr();
    const Record first = records[0];
    EXPECT_EQ(first.key, "faults/" + std::to_string(first.lease));
    EXPECT_EQ(first.value, s.address());

    c.fail(*etcd);
    // Past the lease's time-to-live the keeper starts over every second; the
    // process answers all along.
    const auto lost = Clock::now();
    while (Clock::now() - lost < 12s) {
      EXPECT_TRUE(s.Ping().ok());
      std::this_thread::sleep_for(1s);
    }

    c.heal(*etcd);
    // A record under a new lease, and soon nothing else: the lease given up
    // while etcd was away (a restarted etcd renews it) is revoked.
    Record now;
    for (auto end = Clock::now() + 20s; Clock::now() < end && now.lease == 0;
         std::this_thread::sleep_for(200ms)) {
      for (const Record& r : Records(*etcd, "faults/")) {
        if (r.lease != first.lease) now = r;
      }
    }
    ASSERT_NE(now.lease, 0) << "no new record";
    EXPECT_EQ(now.key, "faults/" + std::to_string(now.lease));
    EXPECT_EQ(now.value, first.value);
    for (auto end = Clock::now() + 3s;
         Clock::now() < end && Records(*etcd, "faults/").size() > 1;) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(Records(*etcd, "faults/"), std::vector<Record>{now});
    // It stays: the new lease is renewed (a third of its time-to-live at most
    // between renewals).
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(Records(*etcd, "faults/"), std::vector<Record>{now});
    EXPECT_GT(LeaseLeft(*etcd, now.lease), 5);
    EXPECT_TRUE(s.WaitForLog("error.log", c.logged)) << s.LogFile("error.log");
    EXPECT_TRUE(s.Ping().ok());
  }
}

}  // namespace
}  // namespace faulttest
