// One build/action for the operations' black-box tests, in a given storage
// mode, over a given data source and log service, with a client of its own.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>

#include "api/proto/action.grpc.pb.h"
#include "tests/support/action_instance.h"

namespace testsupport {

// Written into the service's YAML and compared by the operations tests with the X-Source-Ip header
// of a forwarded request, so configuration and expectation cannot drift apart.
inline constexpr char kSourceIp[] = "192.0.2.7";
inline constexpr char kContentType[] = "application/json;charset=utf-8";

class ActionService : public ActionInstance {
 public:
  // `extra`: further top-level YAML lines ("Timeout: 0\n").
  ActionService(int mode, const std::string& dsn, const std::string& log_base,
                const std::string& extra = "")
      : ActionInstance([&](int port) {
          // Doubled braces come out as single ones, and `base` is named because three URLs use it.
          // `extra` is pasted in directly before the Mysql key, so a non-empty value must end with
          // a newline.
          return fmt::format(
              "Name: action.rpc\n"
              "ListenOn: 127.0.0.1:{}\n"
              "Log: {{Level: info}}\n"
              "{}"
              "Mysql:\n  DataSource: '{}'\n"
              "CacheRedis: []\n"
              "DatabaseStorageType: {}\n"
              "ThirdPartServerInfo: {{AddUrl: '{base}/add', QueryUrl: '{base}/query', "
              "UpdateUrl: '{base}/update', PostMethod: POST, GetMethod: GET, XSourceIp: {}, "
              "ContentType: '{}'}}\n"
              "ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}\n",
              port, extra, dsn, mode, kSourceIp, kContentType, fmt::arg("base", log_base));
        }),
        stub(action::Action::NewStub(channel())) {}

  // `method` is a pointer to a synchronous stub member. The deadline makes a call that is never
  // answered come back as a failed status after ten seconds instead of blocking the test.
  template <class Req, class Resp, class Method>
  grpc::Status Call(Method method, const Req& req, Resp* out) {
    // A ClientContext serves one call only, so each call gets its own.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return ((*stub).*method)(&ctx, req, out);
  }
  grpc::Status Add(const action::AddActionLogRequest& req, action::AddActionLogResponse* out) {
    return Call(&action::Action::Stub::AddActionLog, req, out);
  }
  grpc::Status Update(const action::UpdateActionLogRequest& req,
                      action::UpdateActionLogResponse* out) {
    return Call(&action::Action::Stub::UpdateActionLog, req, out);
  }
  grpc::Status ByIp(const std::string& ip, action::GetActionLogByIpResponse* out) {
    action::GetActionLogByIpRequest req;
    req.set_ip(ip);
    return Call(&action::Action::Stub::GetActionLogByIp, req, out);
  }

  // Public so that tests can start asynchronous calls or set deadlines of their own, past Call().
  std::unique_ptr<action::Action::Stub> stub;
};

}  // namespace testsupport
