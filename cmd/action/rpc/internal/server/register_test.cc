/*
 * Checks the registration data of the Action service, its fallback answers, the modes that add
 * reflection and the thread on which calls are served. Some tests inspect the data directly, while
 * others start a TestServer and call it over its channel. No test depends on a database answering:
 * where an operation that may use storage is called, only its thread is checked.
 */
#include "cmd/action/rpc/internal/server/register.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "cmd/action/rpc/internal/server/actionserver.h"
#include "service/envelope/testing/test_server.h"

namespace server {
namespace {

using grpc::StatusCode;

TEST(UnimplementedActionServerTest, AnswersEveryMethodWithItsFallback) {
  UnimplementedActionServer base;
  common::Context ctx;
  action::Response r1;
  action::AddActionLogResponse r2;
  action::GetActionLogByIpResponse r3;
  action::GetActionsByConditionsResponse r4;
  action::UpdateActionLogResponse r5;
  // The calls run while this array is built; the loop afterwards only compares the stored errors.
  std::pair<common::Error, const char*> cases[] = {
      {base.Ping(ctx, {}, &r1), "method Ping not implemented"},
      {base.AddActionLog(ctx, {}, &r2), "method AddActionLog not implemented"},
      {base.GetActionLogByIp(ctx, {}, &r3), "method GetActionLogByIp not implemented"},
      {base.GetActionsByConditions(ctx, {}, &r4), "method GetActionsByConditions not implemented"},
      {base.UpdateActionLog(ctx, {}, &r5), "method UpdateActionLog not implemented"},
  };
  for (const auto& [err, text] : cases) {
    EXPECT_TRUE(err.is_status());
    EXPECT_EQ(err.status_code(), StatusCode::UNIMPLEMENTED);
    EXPECT_EQ(err.text(), text);
  }
}

TEST(ActionServiceTest, RegistersFiveMethodsInDeclarationOrder) {
  envelope::ServiceDesc desc = ActionServiceDesc(std::make_shared<UnimplementedActionServer>());
  EXPECT_EQ(desc.name, "action.Action");
  EXPECT_EQ(desc.metadata, "api/proto/action.proto");
  std::vector<std::string> names;
  for (const auto& m : desc.methods) names.push_back(m.name);
  // Vector equality covers count and order, so swapping two registrations fails here as well.
  EXPECT_EQ(names, (std::vector<std::string>{"Ping", "AddActionLog", "GetActionLogByIp",
                                             "GetActionsByConditions", "UpdateActionLog"}));
  EXPECT_TRUE(desc.streams.empty());
}

// Runs Register on a fresh registrar with only the mode changed from the default configuration,
// and returns the names it then holds.
std::vector<std::string> RegisteredIn(const std::string& mode) {
  config::Config c;
  c.Mode = mode;
  envelope::ServiceRegistrar registrar;
  Register(registrar, svc::NewServiceContext(c));
  return registrar.ServiceNames();
}

TEST(RegisterTest, ReflectionOnlyInDevAndTest) {
  // The comparison depends on order, so a new name must go where ServiceNames would return it.
  std::vector<std::string> with = {"action.Action", "grpc.reflection.v1.ServerReflection",
                                   "grpc.reflection.v1alpha.ServerReflection"};
  EXPECT_EQ(RegisteredIn("dev"), with);
  EXPECT_EQ(RegisteredIn("test"), with);
  // "Dev" is among these because the mode is compared with regard to letter case.
  for (const char* mode : {"pro", "rt", "pre", "Dev", ""}) {
    EXPECT_EQ(RegisteredIn(mode), std::vector<std::string>{"action.Action"}) << mode;
  }
}

TEST(ActionServerTest, PingAnswersEmptyWithoutStorage) {
  config::Config c;
  // No database is expected behind this address, so Ping must succeed without one.
  c.Mysql.DataSource = "nobody:x@tcp(127.0.0.1:1)/none";
  envelope::testing::TestServer server(
      [&](envelope::ServiceRegistrar& r) { Register(r, svc::NewServiceContext(c)); });
  action::Request in;
  in.set_ping("anything");
  action::Response out;
  // Filled beforehand so that the last check proves the reply replaced the message; an untouched
  // default would look the same as an empty answer.
  out.set_pong("stale");
  grpc::Status st = envelope::testing::Call(server.channel(), "/action.Action/Ping", in, &out);
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.pong(), "");
}

TEST(ActionServiceTest, OnlyPingOfActionServerCannotBlock) {
  config::Config c;
  auto impl = std::make_shared<ActionServer>(svc::NewServiceContext(c));
  for (const auto& m : ActionServiceDesc(impl).methods) {
    EXPECT_EQ(m.may_block, m.name != "Ping") << m.name;
  }
  // An implementation that says nothing keeps every method off the library's threads.
  for (const auto& m : ActionServiceDesc(std::make_shared<UnimplementedActionServer>()).methods) {
    EXPECT_TRUE(m.may_block) << m.name;
  }
}

// Notes the thread each call passes it on; never blocks itself.
class ThreadNotingLink : public envelope::UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const envelope::MessagePtr& req,
                 const envelope::UnaryServerInfo& info, const envelope::UnaryNext& next,
                 envelope::UnaryDone done) override {
    {
      // The lock ends before next runs, so the operation behind this link is not held under it.
      std::lock_guard<std::mutex> lock(mu);
      threads[info.full_method] = envelope::testing::ThreadName();
    }
    next(ctx, req, std::move(done));
  }
  // A true here could send Ping to the pool too, since the library's thread is used only when the
  // chain allows it.
  bool MayBlock() const override { return false; }
  std::mutex mu;
  std::map<std::string, std::string> threads;
};

TEST(ActionServerTest, PingRunsOnTheLibraryThreadAndOperationsOnThePool) {
  config::Config c;
  c.Mysql.DataSource = "nobody:x@tcp(127.0.0.1:1)/none";
  // Selects the database-only mode (see StorageModeOf), so the test needs no log service.
  c.DatabaseStorageType = 0;
  // Kept here as well as in the chain, so that the test can read the notes after the calls.
  auto link = std::make_shared<ThreadNotingLink>();
  envelope::Chain chain;
  chain.AddUnary(link);
  envelope::testing::TestServer server(
      [&](envelope::ServiceRegistrar& r) { Register(r, svc::NewServiceContext(c)); },
      std::move(chain));
  action::Response pong;
  ASSERT_TRUE(
      envelope::testing::Call(server.channel(), "/action.Action/Ping", action::Request(), &pong)
          .ok());
  action::GetActionLogByIpResponse out;
  // The status is not checked: the link notes the thread before the operation runs, whatever
  // becomes of the lookup.
  envelope::testing::Call(server.channel(), "/action.Action/GetActionLogByIp",
                          action::GetActionLogByIpRequest(), &out, std::chrono::seconds(5));
  std::lock_guard<std::mutex> lock(link->mu);
  // operator[] gives an empty string for a method that was never noted. Without this line the next
  // check would also pass if Ping had not reached the link.
  EXPECT_NE(link->threads["/action.Action/Ping"], "");
  EXPECT_NE(link->threads["/action.Action/Ping"], "rpc-unary");
  EXPECT_EQ(link->threads["/action.Action/GetActionLogByIp"], "rpc-unary");
}

}  // namespace
}  // namespace server
