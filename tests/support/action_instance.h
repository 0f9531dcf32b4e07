// One build/action started for a black-box test: a free port, the
// configuration written to a temporary file, the process started, the port
// waited for and a channel dialled. The process is killed when the instance
// goes away.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

class ActionInstance {
 public:
  // `config(port)` gives the configuration text (YAML) for the chosen port;
  // `env` holds extra environment entries ("K=V").
  explicit ActionInstance(const std::function<std::string(int port)>& config,
                          const std::vector<std::string>& env = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether the port accepted connections within the limit.
  bool ready() const { return ready_; }
  Process& process() { return *process_; }
  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }
  const std::string& config_path() const { return config_path_; }

 private:
  int port_ = 0;
  bool ready_ = false;
  std::string config_path_;
  std::unique_ptr<Process> process_;
  std::shared_ptr<grpc::Channel> channel_;
};

}  // namespace testsupport
