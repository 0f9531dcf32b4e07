// One build/action for the fault matrix: a short call time-out, no load
// shedding (the loaded test machine must not refuse calls for CPU), and the
// log written to files in a directory of its own, which the tests read.
#pragma once

#include <fmt/format.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/proto/action.grpc.pb.h"
#include "tests/support/action_instance.h"
#include "tests/support/logged_text.h"

namespace faulttest {

using Clock = std::chrono::steady_clock;
using Metadata = std::vector<std::pair<std::string, std::string>>;

struct Settings {
  int mode = 0;  // DatabaseStorageType
  std::string dsn = "action:action@tcp(127.0.0.1:1)/none";
  std::string log_base = "http://127.0.0.1:1";  // the log service's URLs are below it
  int timeout_ms = 1000;                        // Timeout
  std::string extra;                            // further top-level YAML lines
};

using testsupport::Logged;

class FaultInstance {
 public:
  explicit FaultInstance(const Settings& s)
      : log_dir_(testsupport::MakeTempDir()),
        instance_(std::make_unique<testsupport::ActionInstance>([&](int port) {
          return fmt::format(
              "Name: action.rpc\n"
              "ListenOn: 127.0.0.1:{}\n"
              "Timeout: {}\n"
              "CpuThreshold: 0\n"
              "Log: {{Mode: file, Path: '{}', Level: info}}\n"
              "{}"
              "Mysql:\n  DataSource: '{}'\n"
              "CacheRedis: []\n"
              "DatabaseStorageType: {}\n"
              "ThirdPartServerInfo: {{AddUrl: '{base}/add', QueryUrl: '{base}/query', "
              "UpdateUrl: '{base}/update', PostMethod: POST, GetMethod: GET, "
              "XSourceIp: 192.0.2.7, ContentType: application/json}}\n"
              "ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}\n",
              port, s.timeout_ms, log_dir_, s.extra, s.dsn, s.mode, fmt::arg("base", s.log_base));
        })),
        stub_(action::Action::NewStub(instance_->channel())) {}
  ~FaultInstance() {
    instance_.reset();
    testsupport::RemoveTree(log_dir_);
  }
  FaultInstance(const FaultInstance&) = delete;
  FaultInstance& operator=(const FaultInstance&) = delete;

  bool ready() const { return instance_->ready(); }
  std::string address() const { return instance_->address(); }
  testsupport::Process& process() { return instance_->process(); }
  action::Action::Stub& stub() { return *stub_; }

  grpc::Status Ping(const Metadata& md = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(2)) {
    grpc::ClientContext ctx;
    Prepare(&ctx, md, limit);
    action::Request in;
    in.set_ping("fault");
    action::Response out;
    return stub_->Ping(&ctx, in, &out);
  }
  grpc::Status Add(const action::AddActionLogRequest& in, action::AddActionLogResponse* out,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    grpc::ClientContext ctx;
    Prepare(&ctx, {}, limit);
    return stub_->AddActionLog(&ctx, in, out);
  }

  // The content of one log file ("access.log", "error.log", ...).
  std::string LogFile(const std::string& name) const {
    std::ifstream in(log_dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits until the file holds `text` (the files are written in the background).
  bool WaitForLog(const std::string& name, const std::string& text,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    for (auto end = Clock::now() + limit;;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      if (LogFile(name).find(text) != std::string::npos) return true;
      if (Clock::now() >= end) return false;
    }
  }
  // How often `text` occurs in the file, once that is `n` times or `limit` has passed.
  int CountInLog(const std::string& name, const std::string& text, int n,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    for (auto end = Clock::now() + limit;;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
      std::string all = LogFile(name);
      int seen = 0;
      for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
        ++seen;
      }
      if (seen >= n || Clock::now() >= end) return seen;
    }
  }

 private:
  static void Prepare(grpc::ClientContext* ctx, const Metadata& md,
                      std::chrono::milliseconds limit) {
    ctx->set_deadline(std::chrono::system_clock::now() + limit);
    for (const auto& [k, v] : md) ctx->AddMetadata(k, v);
  }

  std::string log_dir_;
  std::unique_ptr<testsupport::ActionInstance> instance_;
  std::unique_ptr<action::Action::Stub> stub_;
};

}  // namespace faulttest
