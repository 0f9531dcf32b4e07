// The token check and its Redis start-up ping, seen from outside build/action.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "api/proto/action.grpc.pb.h"
#include "service/redis/client.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"
#include "tests/support/servers.h"
#include "tests/support/silent_port.h"

namespace {

using namespace std::chrono_literals;

// Runs the server with a token check on its calls, first against a Redis address that never
// replies, then against a working Redis that holds one app's token. Both tests build their
// configuration here, passing the inside of the Redis mapping as one string that is wrapped in
// braces. The first expects start-up to fail with an exact error text; the second sends Ping with
// different metadata and compares both status code and message.
std::string AuthConfig(int port, const std::string& redis) {
  return testsupport::MinimalConfig(
      port, "Log: {Level: error}\nAuth: true\nStrictControl: true\nRedis: {" + redis + "}\n");
}

TEST(GuardTest, StartStopsWhenRedisDoesNotAnswerThePing) {
  testsupport::SilentPort silent;
  const std::string& addr = silent.addr();

  int port = testsupport::FreePort();
  std::string path = testsupport::WriteTempFile(
      "action.yaml", AuthConfig(port, "Host: '" + addr +
                                          "', Type: node, Key: tokens, NonBlock: false, "
                                          "PingTimeout: 300ms"));
  testsupport::Process p({testsupport::ActionBinary(), "-f", path});
  // The ping gives up after 300 ms, so 10 s is only an upper bound; 1 is the process's own exit
  // code, as an end by signal would come back negative.
  EXPECT_EQ(p.Wait(10s), 1);
  EXPECT_NE(p.Stderr().find("redis connect error, addr: " + addr + ": read tcp " + addr +
                            ": i/o timeout\n\n"),
            std::string::npos)
      << p.Stderr();
  EXPECT_EQ(p.Stdout(), "");
}

TEST(GuardTest, CallsNeedTheAppsToken) {
  REQUIRE_SERVER_ENV(redis_addr, "ACTION_TEST_REDIS_ADDR");
  // The process id keeps test runs that share one Redis from overwriting each other's tokens.
  std::string key = "action:e2e:tokens:" + std::to_string(getpid());
  redis::Options ro;
  ro.Host = redis_addr;
  auto admin = redis::NewClient(ro);
  ASSERT_TRUE(admin.ok());
  ASSERT_TRUE(admin.value()->Do(common::Context(), {"HSET", key, "billing", "tok-1"}).ok());

  testsupport::ActionInstance server([&](int port) {
    return AuthConfig(
        port, "Host: '" + redis_addr + "', Type: node, Key: '" + key + "', NonBlock: false");
  });
  ASSERT_TRUE(server.ready()) << server.process().Stderr();
  auto stub = action::Action::NewStub(server.channel());
  // With StrictControl on, "ghost" has no field in the hash, so the nil reply surfaces as
  // INTERNAL; "billing" with tok-2 finds tok-1, a mismatch, and gets UNAUTHENTICATED.
  struct Case {
    std::vector<std::pair<std::string, std::string>> md;
    grpc::StatusCode code;
    std::string message;
  } cases[] = {
      {{}, grpc::StatusCode::UNAUTHENTICATED, "app/token required"},
      {{{"app", "billing"}, {"token", "tok-1"}}, grpc::StatusCode::OK, ""},
      {{{"app", "billing"}, {"token", "tok-2"}},
       grpc::StatusCode::UNAUTHENTICATED,
       "access denied"},
      {{{"app", "ghost"}, {"token", "x"}}, grpc::StatusCode::INTERNAL, "redis: nil"},
  };
  for (const Case& c : cases) {
    // A ClientContext serves one call only, and its metadata must be added before that call
    // starts.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    for (const auto& [k, v] : c.md) ctx.AddMetadata(k, v);
    action::Response out;
    grpc::Status st = stub->Ping(&ctx, action::Request(), &out);
    EXPECT_EQ(st.error_code(), c.code) << st.error_message();
    EXPECT_EQ(st.error_message(), c.message);
  }
  (void)admin.value()->Do(common::Context(), {"DEL", key});
}

}  // namespace
