// build/actionctl against a running build/action: every method in storage
// mode 0 over a MariaDB database of the test's own, the token check through
// the app and token flags, and how failed calls and wrong command lines end.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/proto/action.pb.h"
#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/etcd_targets.h"
#include "model/sqlx/testing/test_db.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/e2e/lifecycle/own_etcd.h"
#include "tests/e2e/lifecycle/shell.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"
#include "tests/support/test_pki.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Outcome {
  // Stays -1 until Wait's result replaces it; the cases expect 0, 1 or 2, so a run without a
  // result cannot pass for one of them.
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs build/actionctl with `args` and waits for it.
Outcome Actionctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testsupport::Env("ACTION_BUILD_DIR") + "/actionctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Process p(argv);
  Outcome o;
  // Waits before the outputs are taken. The longest -timeout a case passes is 10 s, so the
  // client's own deadline runs out well within these 20 s.
  o.exit = p.Wait(20s);
  o.out = p.Stdout();
  o.err = p.Stderr();
  return o;
}

// The answer printed on standard output, or a JSON null when it is not JSON.
json Answer(const Outcome& o) { return json::parse(o.out, nullptr, /*allow_exceptions=*/false); }

// Builds the service's config for storage mode 0. The doubled braces are fmt escapes and come out
// as single ones, while {} takes the port and then the DSN. The DSN stands in single quotes so
// that YAML reads its colons and other signs as plain text.
std::string ModeZeroConfig(int port, const std::string& dsn) {
  return fmt::format(
      "Name: action.rpc\n"
      "ListenOn: 127.0.0.1:{}\n"
      "Mysql:\n  DataSource: '{}'\n"
      "CacheRedis: []\n"
      "DatabaseStorageType: 0\n"
      "ThirdPartServerInfo: {{AddUrl: 'http://127.0.0.1:1/a', QueryUrl: 'http://127.0.0.1:1/q', "
      "UpdateUrl: 'http://127.0.0.1:1/u', PostMethod: POST, GetMethod: GET, XSourceIp: 127.0.0.1, "
      "ContentType: application/json}}\n"
      "ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}\n",
      port, dsn);
}

// The backslashes belong to the JSON, since the C++ literal is raw: subjectName holds real double
// quotes and data is a string that itself contains JSON. Quotes of both kinds, <, >, & and
// non-ASCII text have to survive the command line, the JSON parser, the SQL statement and the way
// back.
constexpr char kAdded[] = R"({
  "id": "ctl-1", "subjectId": "u-7", "subjectName": "张三 'O\"Brien'",
  "subjectDescription": "", "subjectType": "user", "ip": "198.51.100.9",
  "subjectAction": "login", "objectId": "o-1", "objectName": "door <1>",
  "objectDescription": "front", "requestUrl": "/api?a=1&b=2",
  "executeDate": "2024-05-06 07:08:09", "data": "{\"k\":1}"})";

// The steps share one instance and one database and run in the order written: by-ip finds the row
// that add stored, and after update the same query must show the new names. Moving a step changes
// what the later ones should expect.
TEST(ActionctlTest, EveryMethodInDatabaseMode) {
  REQUIRE_MYSQL_ENV(env);
  // Declared before the instance and so destroyed after it: the database outlives the service that
  // uses it.
  sqlx::testing::TestDb db(env);
  testsupport::ActionInstance action([&](int port) { return ModeZeroConfig(port, db.Dsn()); });
  ASSERT_TRUE(action.ready()) << action.process().Stderr();
  const std::string addr = action.address();

  // Expected answers are derived from the very text that is sent, so a change to kAdded carries
  // over to them.
  json added = json::parse(kAdded);
  json stored = added;  // what the query answers: the twelve columns, no data
  stored["data"] = "";
  json updated = added;
  updated["subjectName"] = "李四";
  updated["objectName"] = "window";
  json stored_after_update = updated;
  stored_after_update["data"] = "";

  // Nothing must listen on the fixed conditions endpoint for its failure case.
  bool conditions_endpoint_up = envelope::testing::WaitForPort(8089, 1ms);

  struct Step {
    std::vector<std::string> args;
    int exit;
    // Looked at only when exit is 0; a failing step must leave standard output empty instead.
    json answer;      // expected standard output (OK answers)
    std::string err;  // expected standard error, or its start when it ends with "…"
  } steps[] = {
      {{"ping"}, 0, {{"pong", ""}}, ""},
      {{"add", "--json", kAdded}, 0, {{"success", false}, {"msg", ""}, {"code", "0"}}, ""},
      {{"by-ip", "198.51.100.9"}, 0, {{"total", 1}, {"data", {stored}}}, ""},
      {{"-timeout", "10s", "update", "-json", updated.dump()},
       0,
       {{"success", false}, {"msg", ""}, {"code", "0"}},
       ""},
      {{"by-ip", "198.51.100.9"}, 0, {{"total", 1}, {"data", {stored_after_update}}}, ""},
      {{"by-ip", "203.0.113.250"}, 0, {{"total", 0}, {"data", json::array()}}, ""},
      {{"conditions", "--json", R"({"conditions":"{\"ip\":\"198.51.100.9\"}"})"},
       conditions_endpoint_up ? 0 : 1,
       conditions_endpoint_up ? json{{"msg", ""}, {"code", 0}, {"msgId", ""}} : json(nullptr),
       conditions_endpoint_up ? "" : "UNKNOWN: …"},
      {{"add", "--json", R"({"subject_id":"x"})"},
       2,
       nullptr,
       "actionctl: invalid JSON for action.AddActionLogRequest: …"},
  };
  for (Step& step : steps) {
    // The address goes first and the step's own arguments follow, so a step may still put flags
    // such as -timeout ahead of its command.
    std::vector<std::string> args{"-addr", addr};
    args.insert(args.end(), step.args.begin(), step.args.end());
    Outcome o = Actionctl(args);
    SCOPED_TRACE(testing::PrintToString(step.args) + "\nstdout: " + o.out + "\nstderr: " + o.err);
    EXPECT_EQ(o.exit, step.exit);
    if (step.exit == 0) {
      // Compared as parsed JSON, so the order of keys and the indentation do not matter here.
      EXPECT_EQ(Answer(o), step.answer);
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.out, "");
      const std::string ellipsis = "…";
      // With the mark at the end only the text before it has to match: "UNKNOWN: …" accepts
      // whatever starts with "UNKNOWN: ". size() counts bytes for both strings, so the multi-byte
      // mark is cut off whole. Without the mark the entire output must be equal.
      if (step.err.ends_with(ellipsis)) {
        std::string start = step.err.substr(0, step.err.size() - ellipsis.size());
        EXPECT_TRUE(o.err.starts_with(start));
      } else {
        EXPECT_EQ(o.err, step.err);
      }
    }
  }
  // One row shows that update changed the stored row instead of adding another, and that the add
  // with invalid JSON stored nothing.
  EXPECT_EQ(db.admin().Scalar("SELECT COUNT(*) FROM `action`"), "1");
  // Read straight from the table, so the check does not depend on the service's own query.
  EXPECT_EQ(db.admin().Scalar("SELECT `subject_name` FROM `action` WHERE `id` = 'ctl-1'"), "李四");
}

// -app and -token reach the service's token check (Auth: true, tokens in Redis).
TEST(ActionctlTest, AppAndTokenReachTheTokenCheck) {
  REQUIRE_SERVER_ENV(redis, "ACTION_TEST_REDIS_ADDR");
  const std::string hash = "actionctl_tokens";
  testsupport::Process set({"/usr/bin/env", "redis-cli", "-h", redis.substr(0, redis.find(':')),
                            "-p", redis.substr(redis.find(':') + 1), "HSET", hash, "billing",
                            "s3cret"});
  ASSERT_EQ(set.Wait(10s), 0) << set.Stderr();
  testsupport::ActionInstance action([&](int port) {
    return testsupport::MinimalConfig(
        port, fmt::format("Auth: true\nRedis: {{Host: '{}', Type: node, Key: {}}}\n", redis, hash));
  });
  ASSERT_TRUE(action.ready()) << action.process().Stderr();

  // A missing token and a wrong one end in different messages, but a wrong token and an unknown
  // app give the same one, so the answer does not tell which apps exist.
  struct Case {
    std::vector<std::string> flags;
    int exit;
    std::string err;
  } cases[] = {
      {{}, 1, "UNAUTHENTICATED: app/token required\n"},
      {{"-app", "billing"}, 1, "UNAUTHENTICATED: app/token required\n"},
      {{"-app", "billing", "-token", "wrong"}, 1, "UNAUTHENTICATED: access denied\n"},
      {{"-app", "unknown", "-token", "s3cret"}, 1, "UNAUTHENTICATED: access denied\n"},
      {{"-app", "billing", "-token", "s3cret"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-addr", action.address()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("ping");
    Outcome o = Actionctl(args);
    SCOPED_TRACE(testing::PrintToString(c.flags));
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.err, c.err);
    // Compared to the byte, unlike the answers in database mode: this pins the one-space
    // indentation and the final newline.
    EXPECT_EQ(o.out, c.exit == 0 ? "{\n \"pong\": \"\"\n}\n" : "");
  }
}

// The number of calls of `method` in the per-call log lines of an instance.
int CallsLogged(testsupport::ActionInstance& instance, const std::string& method) {
  // Counts over the whole output collected so far, so callers that want the calls of one stretch
  // take a count before it and subtract. The " - " on both sides keeps a longer method name that
  // merely starts with this one from matching.
  const std::string out = instance.process().Stdout();
  int n = 0;
  for (size_t at = out.find(" - " + method + " - "); at != std::string::npos;
       at = out.find(" - " + method + " - ", at + 1)) {
    ++n;
  }
  return n;
}

// Two instances registered under one key: actionctl -etcd reaches them, the
// client library spreads calls evenly over both, and an instance that was
// stopped gets no more calls.
TEST(ActionctlTest, FleetFoundThroughEtcd) {
  REQUIRE_SERVER_ENV(etcd, "ACTION_TEST_ETCD_ENDPOINT");
  // The process id keeps test processes that share an etcd from finding each other's instances.
  const std::string key = "actionctl-fleet/" + std::to_string(::getpid());
  auto config = [&](int port) {
    return testsupport::MinimalConfig(
        port, fmt::format("Log: {{Level: info}}\nEtcd: {{Hosts: ['{}'], Key: '{}'}}\n", etcd, key));
  };
  // Both use the same function and therefore the same key; only the port differs.
  testsupport::ActionInstance a(config), b(config);
  ASSERT_TRUE(a.ready()) << a.process().Stderr();
  ASSERT_TRUE(b.ready()) << b.process().Stderr();

  // Each run is a new process that knows nothing of the one before, so which instance answers is
  // left open and only the sum of both counts is checked below.
  for (int i = 0; i < 2; ++i) {
    Outcome o = Actionctl({"-etcd", etcd, "-key", key, "ping"});
    EXPECT_EQ(o.exit, 0) << o.err;
    EXPECT_EQ(Answer(o), (json{{"pong", ""}}));
  }
  const int a_before = CallsLogged(a, "/action.Action/Ping");
  const int b_before = CallsLogged(b, "/action.Action/Ping");
  EXPECT_EQ(a_before + b_before, 2);

  // The client gets this same object, so the address list the test watches is the one the client
  // picks from.
  auto targets = std::make_shared<actionclient::EtcdTargets>(actionclient::EtcdTargets::Options{
      {etcd}, actionclient::EtcdTargets::PrefixOf(key), "", "", std::nullopt});
  // A true result means the test cannot go on: the address count on the next line relies on the
  // first read being done.
  ASSERT_FALSE(targets->WaitFirstRead(10s));
  EXPECT_EQ(targets->Addresses().size(), 2u);
  actionclient::Client client(targets);
  for (int i = 0; i < 10; ++i) {
    action::Response out;
    ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, {}).ok());
  }
  // The per-call line is written when the call ends; give the output a moment.
  auto spread = [&] {
    return std::make_pair(CallsLogged(a, "/action.Action/Ping") - a_before,
                          CallsLogged(b, "/action.Action/Ping") - b_before);
  };
  // Polls for up to 50 x 20 ms, about a second, and stops early at an even split. Ten calls over
  // two instances make 5 and 5; the comparison after the loop reports the actual figures when time
  // ran out.
  for (int i = 0; i < 50 && spread() != std::make_pair(5, 5); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(spread(), std::make_pair(5, 5));

  // From here the order matters: the address has to leave the client's list first, and only then
  // is the process waited for and its exit code checked.
  a.process().Signal(SIGTERM);
  const auto dropped_by = std::chrono::steady_clock::now() + 1s;
  // Ends on success or at the deadline, whichever comes first; after a timeout the expectation
  // below shows the list as it then was.
  while (targets->Addresses().size() != 1 && std::chrono::steady_clock::now() < dropped_by) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(targets->Addresses(), std::vector<std::string>{b.address()})
      << "dropped within a second of SIGTERM";
  ASSERT_EQ(a.process().Wait(10s), 0) << a.process().Stderr();
  // A fresh starting count for the second half: four calls of the library and one of actionctl
  // must bring it to exactly b_now + 5.
  const int b_now = CallsLogged(b, "/action.Action/Ping");
  for (int i = 0; i < 4; ++i) {
    action::Response out;
    ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, {}).ok());
  }
  Outcome o = Actionctl({"-etcd", etcd, "-key", key, "ping"});
  EXPECT_EQ(o.exit, 0) << o.err;
  for (int i = 0; i < 50 && CallsLogged(b, "/action.Action/Ping") < b_now + 5; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  // Equality, where the loop above only waits for enough lines: a surplus line present by now
  // fails as well.
  EXPECT_EQ(CallsLogged(b, "/action.Action/Ping"), b_now + 5);
}

// Exit code 1 stands for a call that was tried and failed, 2 for a command line that is turned
// down before any call.
TEST(ActionctlTest, CallsThatCannotBeMade) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err_start;
  } cases[] = {
      {{"-addr", "127.0.0.1:" + std::to_string(testsupport::FreePort()), "ping"},
       1,
       "UNAVAILABLE: "},
      {{"-etcd", "127.0.0.1:" + std::to_string(testsupport::FreePort()), "-key", "action.rpc",
        "-timeout", "1s", "ping"},
       1,
       "UNAVAILABLE: etcd: cannot read action.rpc/ from 127.0.0.1:"},
      {{"frobnicate"}, 2, "actionctl: unknown command: frobnicate\nUsage: actionctl"},
      // Nothing, the password least of all, goes in clear text to an https:// endpoint.
      {{"-etcd", "https://127.0.0.1:2379", "-key", "k", "-etcd-user", "u", "-etcd-pass", "pw",
        "ping"},
       2,
       "actionctl: -etcd https://127.0.0.1:2379 needs -etcd-cacert, -etcd-cert and -etcd-key\n"},
      {{"-etcd", "127.0.0.1:2379", "-key", "k", "-etcd-cacert", "/nonexistent/ca.pem", "-etcd-cert",
        "/nonexistent/client.pem", "-etcd-key", "/nonexistent/client.key", "ping"},
       2,
       "actionctl: open /nonexistent/client.pem: No such file or directory\n"},
      // Texts gRPC refuses as metadata end the run as a wrong command line (they
      // used to abort the process inside gRPC).
      {{"-app", "张三", "-token", "t", "ping"},
       2,
       "actionctl: invalid value for flag -app: metadata \"app\" is not allowed: only printable "
       "ASCII, space to '~'\n"},
      {{"-app", "a", "-token", "line\nfeed", "ping"},
       2,
       "actionctl: invalid value for flag -token: metadata \"token\" is not allowed: only "
       "printable ASCII, space to '~'\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Actionctl(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args) + "\nstderr: " + o.err);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.err_start));
  }
  // Help that was asked for goes to standard output with code 0, whereas the usage text after an
  // unknown command goes to standard error with code 2.
  Outcome help = Actionctl({"-h"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: actionctl [flags] command\n")) << help.out;
}

// Discovery over TLS with a client certificate (etcd checks it), with the
// endpoint written as https:// or as host:port; a CA that did not sign
// etcd's certificate reads nothing.
TEST(ActionctlTest, DiscoveryOverTls) {
  testsupport::TestPki pki;
  ASSERT_TRUE(pki.made()) << pki.log();
  // With --client-cert-auth etcd turns away clients whose certificate the CA in --trusted-ca-file
  // did not sign, so both etcdctl and actionctl below have to present client.pem.
  lifecycletest::OwnEtcd etcd(
      "https", {"--cert-file=" + pki.Path("server.pem"), "--key-file=" + pki.Path("server.key"),
                "--trusted-ca-file=" + pki.Path("ca.pem"), "--client-cert-auth"});
  ASSERT_TRUE(etcd.ready()) << etcd.log();
  // This config names no etcd, so the instance's address is put under tls/1 by hand below;
  // actionctl given -key tls reads the entries under tls/.
  testsupport::ActionInstance action([](int port) { return testsupport::MinimalConfig(port); });
  ASSERT_TRUE(action.ready()) << action.process().Stderr();
  const std::string https = "https://" + etcd.endpoint();
  EXPECT_EQ(
      lifecycletest::Shell(fmt::format(
          "ETCDCTL_API=3 etcdctl --endpoints={} --cacert={} --cert={} --key={} put tls/1 {}", https,
          pki.Path("ca.pem"), pki.Path("client.pem"), pki.Path("client.key"), action.address())),
      "OK\n");

  // The second endpoint has no scheme and must still be reached over TLS because the certificate
  // flags are given. In the third only the CA differs, so the failure comes from checking etcd's
  // certificate.
  struct Case {
    std::string endpoint;
    std::string roots;
    int exit;
    std::string err_start;
  } cases[] = {
      {https, "ca.pem", 0, ""},
      {etcd.endpoint(), "ca.pem", 0, ""},
      {https, "other.pem", 1, "UNAVAILABLE: etcd: cannot read tls/ from " + https + ": "},
  };
  for (const Case& c : cases) {
    // The 3 s timeout bounds the failing case, which has to end well before Actionctl stops
    // waiting.
    Outcome o = Actionctl({"-etcd", c.endpoint, "-key", "tls", "-etcd-cacert", pki.Path(c.roots),
                           "-etcd-cert", pki.Path("client.pem"), "-etcd-key",
                           pki.Path("client.key"), "-timeout", "3s", "ping"});
    SCOPED_TRACE(c.endpoint + " " + c.roots + "\nstderr: " + o.err);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.out, c.exit == 0 ? "{\n \"pong\": \"\"\n}\n" : "");
    // gRPC's own log lines about the failed handshakes come first.
    EXPECT_NE(o.err.find(c.err_start), std::string::npos);
  }
}

}  // namespace
