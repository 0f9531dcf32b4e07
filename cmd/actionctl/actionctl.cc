// actionctl: calls one method of the action.Action service from the command
// line and prints the answer as JSON (see Usage in options.cc).
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/status_name.h"
#include "cmd/actionctl/json_form.h"
#include "cmd/actionctl/options.h"

namespace {

constexpr int kCallFailed = 1;
constexpr int kBadCommandLine = 2;

// Where the call goes: the one address of -addr. Discovery through etcd
// plugs in here as another Targets.
common::Result<std::shared_ptr<const actionclient::Targets>> TargetsFor(
    const actionctl::Options& options) {
  if (!options.etcd.empty()) {
    return {nullptr, common::Error::New("discovery through etcd (-etcd, -key) is not available "
                                        "yet; call one instance with -addr host:port")};
  }
  return {std::make_shared<actionclient::FixedTargets>(std::vector<std::string>{options.addr}), {}};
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

  auto targets = TargetsFor(options);
  if (!targets.ok()) {
    std::cerr << program << ": " << targets.err.text() << "\n";
    return kBadCommandLine;
  }
  const actionctl::Command& command = *options.command;
  std::unique_ptr<google::protobuf::Message> request(command.request->New());
  if (common::Error err = actionctl::BuildRequest(command, options.argument, request.get())) {
    std::cerr << program << ": " << err.text() << "\n";
    return kBadCommandLine;
  }

  actionclient::Client client(targets.value);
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
