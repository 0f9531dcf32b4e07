// The client library's retries against a fleet of two build/action instances
// behind etcd, in storage mode 1 with a log service of the test's own: a call
// that reached an instance killed before it answered is not sent again (the
// log service sees each id at most once), and a call whose connection cannot
// open goes on to the live instance.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "api/proto/action.pb.h"
#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/etcd_targets.h"
#include "tests/e2e/faults/fault_instance.h"
#include "tests/e2e/faults/scripted_peer.h"
#include "tests/support/servers.h"

namespace {

using namespace std::chrono_literals;

action::AddActionLogRequest Add(const std::string& id) {
  action::AddActionLogRequest r;
  r.set_id(id);
  r.set_data(R"({"id":")" + id + R"("})");
  return r;
}

TEST(ClientRetryTest, AnInstanceKilledMidCallDoesNotGetItsCallSentAgain) {
  REQUIRE_SERVER_ENV(etcd, "ACTION_TEST_ETCD_ENDPOINT");
  faulttest::ScriptedPeer log_service;
  log_service.Follow(faulttest::Hang());
  const std::string key =
      "actionctl-retry/" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  faulttest::Settings settings;
  settings.mode = 1;
  settings.log_base = log_service.Url("");
  settings.timeout_ms = 10000;
  settings.extra = fmt::format("Etcd: {{Hosts: ['{}'], Key: '{}'}}\n", etcd, key);
  faulttest::FaultInstance a(settings), b(settings);
  ASSERT_TRUE(a.ready()) << a.process().Stderr();
  ASSERT_TRUE(b.ready()) << b.process().Stderr();

  auto targets = std::make_shared<actionclient::EtcdTargets>(actionclient::EtcdTargets::Options{
      {etcd}, actionclient::EtcdTargets::PrefixOf(key), "", "", std::nullopt});
  ASSERT_FALSE(targets->WaitFirstRead(10s));
  std::vector<std::string> addresses = targets->Addresses();
  ASSERT_EQ(addresses.size(), 2u);
  // Calls of a client made with this turn go to a first.
  const std::size_t a_first =
      std::find(addresses.begin(), addresses.end(), a.address()) - addresses.begin();
  actionclient::CallOptions options;
  options.timeout = 5s;

  actionclient::Client client(targets, a_first);
  auto call = std::async(std::launch::async, [&] {
    action::AddActionLogResponse out;
    return client.Call("/action.Action/AddActionLog", Add("retry-1"), &out, options);
  });
  for (auto end = std::chrono::steady_clock::now() + 5s;
       log_service.held() < 1 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(log_service.held(), 1) << "the call waits on the log service";
  a.process().Signal(SIGKILL);
  grpc::Status lost = call.get();
  EXPECT_EQ(lost.error_code(), grpc::StatusCode::UNAVAILABLE) << lost.error_message();
  EXPECT_EQ(log_service.requests(), 1) << "retry-1 reached the log service again";

  // a's record stays until its lease runs out; once a is gone, a call that
  // cannot open a connection there goes on to b.
  ASSERT_EQ(a.process().Wait(5s), -SIGKILL);
  log_service.Follow(
      faulttest::Reply(faulttest::HttpReply(200, R"({"code":200,"msg":"ok","data":true})")));
  actionclient::Client again(targets, a_first);
  std::vector<std::string> attempts;
  again.set_on_attempt([&attempts](const std::string& address) { attempts.push_back(address); });
  action::AddActionLogResponse out;
  grpc::Status st = again.Call("/action.Action/AddActionLog", Add("retry-2"), &out, options);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.code(), 200);
  EXPECT_EQ(attempts, (std::vector<std::string>{a.address(), b.address()}));
  EXPECT_EQ(log_service.requests(), 2);
}

}  // namespace
