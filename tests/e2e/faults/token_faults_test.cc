// Redis of the token check going away under build/action, with StrictControl
// on and off: an app whose token is cached keeps being served, any other app
// is refused (INTERNAL with the Redis client's text when strict, "access
// denied" otherwise), the log says why, and once Redis is back the app is
// served again. A frozen Redis under a flood of unknown apps holds a bounded
// number of lookups and never delays an app whose token is cached.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/faults/fault_instance.h"
#include "tests/support/private_servers.h"

namespace faulttest {
namespace {

using namespace std::chrono_literals;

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

// More unknown apps at once than the call time-out has tasks (512), while
// Redis is frozen: 16 lookups wait on it, every other call is refused at once
// with UNAVAILABLE, and the cached app is answered within 300 ms throughout.
// The breaker is off here: it would count the refusals as failures of Ping.
TEST(TokenFaultsTest, AFrozenRedisHoldsBoundedLookupsAndNoCachedApp) {
  constexpr int kFlood = 700;
  constexpr int kLookups = 16;
  const std::string busy = "token check busy: 16 redis lookups already under way";
  auto redis = testsupport::NewPrivateRedis();
  ASSERT_TRUE(redis->Start()) << redis->log();
  ASSERT_TRUE(Store(*redis, "cached", "tok-c"));
  Settings settings;
  settings.timeout_ms = 5000;
  settings.extra = fmt::format(
      "Auth: true\nStrictControl: true\nRedis: {{Host: '{}', Type: node, Key: {}}}\n"
      "Middlewares: {{Breaker: false}}\n",
      redis->address(), kKey);
  FaultInstance s(settings);
  ASSERT_TRUE(s.ready()) << s.process().Stderr();
  const Metadata cached = {{"app", "cached"}, {"token", "tok-c"}};
  ASSERT_TRUE(s.Ping(cached).ok());
  redis->Pause();

  std::mutex mu;
  std::condition_variable answered;
  std::vector<grpc::Status> answers;
  action::Request in;
  in.set_ping("flood");
  std::vector<action::Response> out(kFlood);
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  for (int i = 0; i < kFlood; ++i) {
    contexts.push_back(std::make_unique<grpc::ClientContext>());
    contexts.back()->set_deadline(std::chrono::system_clock::now() + 10s);
    contexts.back()->AddMetadata("app", "unknown-" + std::to_string(i));
    contexts.back()->AddMetadata("token", "x");
    s.stub().async()->Ping(contexts.back().get(), &in, &out[i], [&](grpc::Status st) {
      std::lock_guard<std::mutex> lock(mu);
      answers.push_back(std::move(st));
      answered.notify_all();
    });
  }
  // Within the lookups' 3 s: the refusals have come, and the cached app is
  // served while the lookups still wait.
  {
    std::unique_lock<std::mutex> lock(mu);
    answered.wait_for(lock, 2s, [&] { return answers.size() >= kFlood - kLookups; });
  }
  for (int i = 0; i < 5; ++i) {
    grpc::Status st = s.Ping(cached, 300ms);
    EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    EXPECT_EQ(answers.size(), kFlood - kLookups);
    for (const grpc::Status& st : answers) {
      EXPECT_EQ(st.error_code(), StatusCode::UNAVAILABLE);
      EXPECT_EQ(st.error_message(), busy);
    }
  }
  // The lookups under way end at the Redis client's bound (3 s). Calls still
  // outstanding after that are cancelled: their answers must come before
  // what they write to goes.
  std::unique_lock<std::mutex> lock(mu);
  answered.wait_for(lock, 10s, [&] { return answers.size() == kFlood; });
  EXPECT_EQ(answers.size(), kFlood);
  for (size_t i = kFlood - kLookups; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].error_code(), StatusCode::INTERNAL) << answers[i].error_message();
  }
  for (auto& c : contexts) c->TryCancel();
  answered.wait_for(lock, 10s, [&] { return answers.size() == kFlood; });
  lock.unlock();
  redis->Resume();
}

}  // namespace
}  // namespace faulttest
