// actionctl: calls one method of the action.Action service from the command
// line and prints the answer as JSON (see Usage in options.cc).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/etcd_targets.h"
#include "cmd/actionctl/client/status_name.h"
#include "cmd/actionctl/json_form.h"
#include "cmd/actionctl/options.h"

namespace {

constexpr int kCallFailed = 1;
constexpr int kBadCommandLine = 2;

// Where the call goes: the one address of -addr, or the instances registered
// in etcd under -key, read before the call (within its time limit).
common::Result<std::shared_ptr<const actionclient::Targets>> TargetsFor(
    const actionctl::Options& options) {
  if (options.etcd.empty()) {
    return {std::make_shared<actionclient::FixedTargets>(std::vector<std::string>{options.addr}),
            {}};
  }
  actionclient::EtcdTargets::Options etcd;
  for (std::size_t at = 0; at <= options.etcd.size();) {
    std::size_t comma = std::min(options.etcd.find(',', at), options.etcd.size());
    if (comma > at) etcd.endpoints.push_back(options.etcd.substr(at, comma - at));
    at = comma + 1;
  }
  etcd.prefix = actionclient::EtcdTargets::PrefixOf(options.key);
  etcd.user = options.etcd_user;
  etcd.pass = options.etcd_pass;
  if (etcd.pass.empty() && std::getenv("ACTIONCTL_ETCD_PASS") != nullptr) {
    etcd.pass = std::getenv("ACTIONCTL_ETCD_PASS");
  }
  auto targets = std::make_shared<actionclient::EtcdTargets>(std::move(etcd));
  if (common::Error err = targets->WaitFirstRead(options.timeout)) return {nullptr, err};
  return {targets, {}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "actionctl";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  actionctl::Options options;
  cli::ParseOutcome parsed = actionctl::Parse(args, &options);
  if (parsed.kind == cli::ParseOutcome::kHelp) {
    std::cout << actionctl::Usage(program);
    return 0;
  }
  if (parsed.kind == cli::ParseOutcome::kError) {
    std::cerr << program << ": " << parsed.message << "\n" << actionctl::Usage(program);
    return kBadCommandLine;
  }

  const actionctl::Command& command = *options.command;
  std::unique_ptr<google::protobuf::Message> request(command.request->New());
  if (common::Error err = actionctl::BuildRequest(command, options.argument, request.get())) {
    std::cerr << program << ": " << err.text() << "\n";
    return kBadCommandLine;
  }
  auto targets = TargetsFor(options);
  if (!targets.ok()) {
    std::cerr << actionclient::StatusCodeName(
                     targets.err.status_code().value_or(grpc::StatusCode::UNKNOWN))
              << ": " << targets.err.text() << "\n";
    return kCallFailed;
  }

  // Successive runs start at different instances of a fleet.
  actionclient::Client client(targets.value, std::random_device{}());
  actionclient::CallOptions call;
  call.timeout = options.timeout;
  call.app = options.app;
  call.token = options.token;
  call.traceparent = options.traceparent;
  std::unique_ptr<google::protobuf::Message> response(command.response->New());
  grpc::Status status = client.Call(std::string(command.method), *request, response.get(), call);
  if (!status.ok()) {
    std::cerr << actionclient::StatusCodeName(status.error_code()) << ": " << status.error_message()
              << "\n";
    return kCallFailed;
  }
  std::cout << actionctl::ToJson(*response);
  return 0;
}
