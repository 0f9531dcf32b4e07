// Redis of the token check going away under build/action, with StrictControl
// on and off: an app whose token is cached keeps being served, any other app
// is refused (INTERNAL with the Redis client's text when strict, "access
// denied" otherwise), the log says why, and once Redis is back the app is
// served again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "tests/e2e/faults/fault_instance.h"
#include "tests/support/private_servers.h"

namespace faulttest {
namespace {

using grpc::StatusCode;
using testsupport::PrivateServer;

constexpr char kKey[] = "tokens";

bool Store(const PrivateServer& redis, const std::string& app, const std::string& token) {
  std::string cmd = fmt::format("redis-cli -h 127.0.0.1 -p {} HSET {} {} {} >/dev/null 2>&1",
                                redis.port(), kKey, app, token);
  return std::system(cmd.c_str()) == 0;
}

TEST(TokenFaultsTest, RedisLostWhileServing) {
  struct Case {
    std::string name;
    bool strict;
    std::function<void(PrivateServer&)> fail, heal;
    StatusCode code;      // for an app not in the cache
    std::string message;  // a regular expression
  } cases[] = {
      {"down, strict", true, [](PrivateServer& r) { r.Kill(); },
       [](PrivateServer& r) { ASSERT_TRUE(r.Start()); }, StatusCode::INTERNAL,
       R"(dial tcp 127\.0\.0\.1:\d+: connect: connection refused)"},
      {"down, not strict", false, [](PrivateServer& r) { r.Kill(); },
       [](PrivateServer& r) { ASSERT_TRUE(r.Start()); }, StatusCode::UNAUTHENTICATED,
       "access denied"},
      {"hung, strict", true, [](PrivateServer& r) { r.Pause(); },
       [](PrivateServer& r) { r.Resume(); }, StatusCode::INTERNAL, R"(.*i/o timeout)"},
      {"hung, not strict", false, [](PrivateServer& r) { r.Pause(); },
       [](PrivateServer& r) { r.Resume(); }, StatusCode::UNAUTHENTICATED, "access denied"},
  };
  const Metadata cached = {{"app", "cached"}, {"token", "tok-c"}};
  const Metadata fresh = {{"app", "fresh"}, {"token", "tok-f"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto redis = testsupport::NewPrivateRedis();
    ASSERT_TRUE(redis->Start()) << redis->log();
    ASSERT_TRUE(Store(*redis, "cached", "tok-c"));
    ASSERT_TRUE(Store(*redis, "fresh", "tok-f"));
    Settings settings;
    // A time-out above the Redis client's own bound (3 s), so that a hung
    // Redis is answered by the token check, not by the time-out.
    settings.timeout_ms = 5000;
    settings.extra =
        fmt::format("Auth: true\nStrictControl: {}\nRedis: {{Host: '{}', Type: node, Key: {}}}\n",
                    c.strict, redis->address(), kKey);
    FaultInstance s(settings);
    ASSERT_TRUE(s.ready()) << s.process().Stderr();
    ASSERT_TRUE(s.Ping(cached).ok());  // now in the token cache

    c.fail(*redis);
    for (int i = 0; i < 3; ++i) {
      grpc::Status st = s.Ping(fresh, 10s);
      EXPECT_EQ(st.error_code(), c.code) << st.error_message();
      EXPECT_TRUE(std::regex_match(st.error_message(), std::regex(c.message)))
          << st.error_message();
      EXPECT_TRUE(s.Ping(cached).ok()) << "a cached token needs no Redis";
    }
    // The operator learns why: one error record per failed lookup.
    EXPECT_TRUE(s.WaitForLog("error.log",
                             Logged("token check: looking up app \"fresh\" in redis failed: ")))
        << s.LogFile("error.log");
    EXPECT_EQ(s.CountInLog("error.log", "token check: ", 3), 3);
    c.heal(*redis);
    ASSERT_TRUE(Store(*redis, "fresh", "tok-f"));  // a restarted Redis has forgotten it all
    grpc::Status st = s.Ping(fresh);
    EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  }
}

}  // namespace
}  // namespace faulttest
