// build/actionctl against a running build/action: every method in storage
// mode 0 over a MariaDB database of the test's own, the token check through
// the app and token flags, and how failed calls and wrong command lines end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/testing/test_db.h"
#include "service/envelope/test_client.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Outcome {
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
  o.exit = p.Wait(20s);
  o.out = p.Stdout();
  o.err = p.Stderr();
  return o;
}

// The answer printed on standard output, or a JSON null when it is not JSON.
json Answer(const Outcome& o) { return json::parse(o.out, nullptr, /*allow_exceptions=*/false); }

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

constexpr char kAdded[] = R"({
  "id": "ctl-1", "subjectId": "u-7", "subjectName": "张三 'O\"Brien'",
  "subjectDescription": "", "subjectType": "user", "ip": "198.51.100.9",
  "subjectAction": "login", "objectId": "o-1", "objectName": "door <1>",
  "objectDescription": "front", "requestUrl": "/api?a=1&b=2",
  "executeDate": "2024-05-06 07:08:09", "data": "{\"k\":1}"})";

TEST(ActionctlTest, EveryMethodInDatabaseMode) {
  REQUIRE_MYSQL_ENV(env);
  sqlx::testing::TestDb db(env);
  testsupport::ActionInstance action([&](int port) { return ModeZeroConfig(port, db.Dsn()); });
  ASSERT_TRUE(action.ready()) << action.process().Stderr();
  const std::string addr = action.address();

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
    std::vector<std::string> args{"-addr", addr};
    args.insert(args.end(), step.args.begin(), step.args.end());
    Outcome o = Actionctl(args);
    SCOPED_TRACE(testing::PrintToString(step.args) + "\nstdout: " + o.out + "\nstderr: " + o.err);
    EXPECT_EQ(o.exit, step.exit);
    if (step.exit == 0) {
      EXPECT_EQ(Answer(o), step.answer);
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.out, "");
      const std::string ellipsis = "…";
      if (step.err.ends_with(ellipsis)) {
        std::string start = step.err.substr(0, step.err.size() - ellipsis.size());
        EXPECT_TRUE(o.err.starts_with(start));
      } else {
        EXPECT_EQ(o.err, step.err);
      }
    }
  }
  EXPECT_EQ(db.admin().Scalar("SELECT COUNT(*) FROM `action`"), "1");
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
    EXPECT_EQ(o.out, c.exit == 0 ? "{\n \"pong\": \"\"\n}\n" : "");
  }
}

TEST(ActionctlTest, CallsThatCannotBeMade) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err_start;
  } cases[] = {
      {{"-addr", "127.0.0.1:" + std::to_string(testsupport::FreePort()), "ping"},
       1,
       "UNAVAILABLE: "},
      {{"-etcd", "127.0.0.1:2379", "-key", "action.rpc", "ping"},
       2,
       "actionctl: discovery through etcd (-etcd, -key) is not available yet"},
      {{"frobnicate"}, 2, "actionctl: unknown command: frobnicate\nUsage: actionctl"},
  };
  for (const Case& c : cases) {
    Outcome o = Actionctl(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args) + "\nstderr: " + o.err);
    EXPECT_EQ(o.exit, c.exit);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.err_start));
  }
  Outcome help = Actionctl({"-h"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: actionctl [flags] command\n")) << help.out;
}

}  // namespace
