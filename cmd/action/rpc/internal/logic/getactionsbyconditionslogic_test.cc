// GetActionsByConditions against a recording log service on the test hook's
// address.
#include "cmd/action/rpc/internal/logic/getactionsbyconditionslogic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/action/rpc/internal/logic/conditionsendpoint.h"
#include "cmd/action/rpc/internal/logic/testing/fakestore.h"
#include "cmd/action/rpc/internal/logic/testing/logcapture.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "common/err/panic.h"

namespace logic {
namespace {

using testing::Captured;
using testing::CaptureOutput;

// Pairs a recording server with a store and a configuration that the operation should leave alone.
// The address override lives outside the fixture object, so SetUp and TearDown have to come as a
// pair.
class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConditionsHostPortForTest(server_.HostPort());
    // Nothing configured matters to this operation.
    store_ = std::make_shared<testing::FakeStore>();
    // Both errors are set so that a result depending on the store would not pass unnoticed; one
    // test also checks that the store's call count stays 0.
    store_->by_ip_err = store_->insert_err = common::Error::New("database down");
    svc_.ActionModel = store_;
    svc_.Storage = svc::StorageMode::kDatabase;
    svc_.Config.ThirdPartServerInfo = {"http://ignored/add",
                                       "http://ignored/query",
                                       "http://ignored/update",
                                       "PUT",
                                       "DELETE",
                                       "10.9.9.9",
                                       "text/plain"};
  }
  // BuiltInAddress expects the built-in host and port, so this fixture's server address must not
  // outlast the test.
  void TearDown() override { SetConditionsHostPortForTest(""); }

  common::Error Run(const std::string& conditions, action::GetActionsByConditionsResponse* out,
                    Captured* c) {
    action::GetActionsByConditionsRequest in;
    in.set_conditions(conditions);
    // Capturing starts before the call and stops right after it, so *c holds only what this one
    // call printed or logged.
    CaptureOutput cap;
    common::Error err =
        GetActionsByConditionsLogic(common::Context(), svc_).GetActionsByConditions(in, out);
    *c = cap.Stop();
    return err;
  }

  testing::LogServiceFixture server_;
  std::shared_ptr<testing::FakeStore> store_;
  svc::ServiceContext svc_;
};

TEST(ConditionsEndpointTest, BuiltInAddress) {
  EXPECT_EQ(ConditionsUrl(), "http://127.0.0.1:8089/tolva-log-service/log-report/submitLog");
}

TEST_F(ConditionsTest, PostsTheConditionsAndPrintsTheReply) {
  // The 500 status does not fail the call; only the body decides. Its members are out of order on
  // purpose, to show that printing sorts them.
  server_.Answer(500, R"({"msg":"ok","data":{"b":2,"a":[1,"x",null]},"code":200,"big":1e21})");
  action::GetActionsByConditionsResponse out;
  // A field set beforehand shows that the response is replaced, not merged: the encoded size must
  // drop to 0.
  out.set_msg("stale");
  Captured c;
  // The space after the last brace must reach the server too, which shows that the text is not
  // parsed and written anew.
  const std::string conditions = R"({"query":{"isBatchQuery":true}} )";
  ASSERT_TRUE(Run(conditions, &out, &c).ok());
  EXPECT_EQ(out.ByteSizeLong(), 0u);
  EXPECT_FALSE(out.has_data());
  EXPECT_TRUE(c.records.empty());
  EXPECT_EQ(c.stdout_lines,
            std::vector<std::string>{"map[big:1e+21 code:200 data:map[a:[1 x <nil>] b:2] msg:ok]"});
  EXPECT_EQ(store_->calls, 0);

  auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/tolva-log-service/log-report/submitLog");
  EXPECT_EQ(reqs[0].body, conditions);
  EXPECT_EQ(reqs[0].Header("X-Source-Ip"), "127.0.0.1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

TEST_F(ConditionsTest, EmptyConditionsAreStillSent) {
  action::GetActionsByConditionsResponse out;
  Captured c;
  ASSERT_TRUE(Run("", &out, &c).ok());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].body, "");
  EXPECT_EQ(c.stdout_lines, std::vector<std::string>{"map[]"});
}

TEST_F(ConditionsTest, UnreachableServicePrintsTheFailure) {
  std::string url = testing::UnreachableUrl("");
  // The hook takes host and port alone, so the scheme is cut off the front.
  SetConditionsHostPortForTest(url.substr(std::string("http://").size()));
  action::GetActionsByConditionsResponse out;
  Captured c;
  common::Error err = Run("{}", &out, &c);
  ASSERT_FALSE(err.ok());
  // rfind with position 0 matches only at the start of the text. The cause after the colon is left
  // open, as it comes from the transfer.
  EXPECT_EQ(err.text().rfind("Post \"" + ConditionsUrl() + "\": ", 0), 0u) << err.text();
  // The printed line equals the returned error's text and appears once; the operation returns
  // before it prints a reply.
  EXPECT_EQ(c.stdout_lines, std::vector<std::string>{err.text()});
  EXPECT_TRUE(c.records.empty());
}

TEST_F(ConditionsTest, UndecodableReplyPrintsNothing) {
  // Neither body is JSON, so the call returns an error, but unlike a failed transfer it leaves
  // standard output empty.
  for (const char* body : {"", "<html>busy</html>"}) {
    server_.Answer(200, body, "text/html");
    action::GetActionsByConditionsResponse out;
    Captured c;
    EXPECT_FALSE(Run("{}", &out, &c).ok()) << body;
    EXPECT_TRUE(c.stdout_lines.empty()) << body;
    EXPECT_TRUE(c.records.empty()) << body;
  }
  // An array is valid JSON but not the object the operation needs, and this case throws instead of
  // returning an error.
  server_.Answer(200, "[1]");
  action::GetActionsByConditionsRequest in;
  action::GetActionsByConditionsResponse out;
  // Run is not used here: the exception would leave it before it could store the captured output.
  CaptureOutput cap;
  EXPECT_THROW(
      (void)GetActionsByConditionsLogic(common::Context(), svc_).GetActionsByConditions(in, &out),
      common::Panic);
  Captured c = cap.Stop();
  EXPECT_TRUE(c.stdout_lines.empty());
  EXPECT_TRUE(c.records.empty());
}

}  // namespace
}  // namespace logic
