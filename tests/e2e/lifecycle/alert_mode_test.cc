// Alert reports by mode, through build/action: the method's breaker refuses
// calls that keep timing out and raises a report, which the service writes as
// an alert record in Mode "pro" only.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "api/proto/action.grpc.pb.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "tests/support/action_instance.h"

namespace {

using namespace std::chrono_literals;

constexpr char kRefused[] = "circuit breaker is open";
constexpr char kReport[] = "breaker is open and requests dropped";

TEST(AlertModeTest, OnlyProductionWritesAlertRecords) {
  // A log service slower than the call time-out: every call times out.
  logic::testing::LogServiceFixture log;
  log.Handle([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(200ms);
    res.set_content(R"({"code":200,"msg":"ok","data":true})", "application/json");
  });
  struct Case {
    const char* mode;
    bool written;
  } cases[] = {{"dev", false}, {"test", false}, {"rt", false}, {"pre", false}, {"pro", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    testsupport::ActionInstance s([&](int port) {
      return fmt::format(
          "Name: action.rpc\n"
          "ListenOn: 127.0.0.1:{}\n"
          "Mode: {}\n"
          "Timeout: 20\n"
          "CpuThreshold: 0\n"
          "Mysql:\n  DataSource: 'action:secret@tcp(127.0.0.1:1)/action'\n"
          "CacheRedis: []\n"
          "DatabaseStorageType: 1\n"
          "ThirdPartServerInfo: {{AddUrl: '{base}/add', QueryUrl: '{base}/query', "
          "UpdateUrl: '{base}/update', PostMethod: POST, GetMethod: GET, "
          "XSourceIp: 127.0.0.1, ContentType: application/json}}\n"
          "ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}\n",
          port, c.mode, fmt::arg("base", log.Url("")));
    });
    ASSERT_TRUE(s.ready()) << s.process().Stderr();
    auto stub = action::Action::NewStub(s.channel());
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
      action::AddActionLogRequest req;
      req.set_data(R"({"who":"alert"})");
      action::AddActionLogResponse out;
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 5s);
      refused = stub->AddActionLog(&ctx, req, &out).error_message() == kRefused;
    }
    ASSERT_TRUE(refused) << "the breaker never refused a call";
    // A report is written before the refusal is answered.
    std::string err = s.process().Stderr();
    EXPECT_EQ(err.find("\"level\":\"alert\"") != std::string::npos, c.written) << err;
    EXPECT_EQ(err.find(kReport) != std::string::npos, c.written) << err;
  }
}

}  // namespace
