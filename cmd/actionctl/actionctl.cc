// actionctl: calls one method of the action.Action service from the command
// line and prints the answer as JSON (see Usage in options.cc).
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/etcd_targets.h"
#include "cmd/actionctl/client/status_name.h"
#include "cmd/actionctl/json_form.h"
#include "cmd/actionctl/options.h"

namespace {

// Exit statuses besides 0: 1 when the discovery or the call itself failed, 2 when the command
// line, the request argument or a TLS file was rejected before anything was sent.
constexpr int kCallFailed = 1;
constexpr int kBadCommandLine = 2;

// Where the call goes: the one address of -addr, or the instances registered
// in etcd under -key, read before the call (within its time limit), over TLS
// when `tls` is given.
common::Result<std::shared_ptr<const actionclient::Targets>> TargetsFor(
    const actionctl::Options& options, std::optional<etcd::TlsMaterial> tls) {
  if (options.etcd.empty()) {
    return std::make_shared<actionclient::FixedTargets>(std::vector<std::string>{options.addr});
  }
  actionclient::EtcdTargets::Options discovery;
  discovery.endpoints = actionctl::EtcdEndpoints(options.etcd);
  discovery.tls = std::move(tls);
  discovery.prefix = actionclient::EtcdTargets::PrefixOf(options.key);
  discovery.user = options.etcd_user;
  discovery.pass = options.etcd_pass;
  // The environment fills in when the options hold no password. The null check comes first because
  // building a std::string from a null pointer is undefined.
  if (discovery.pass.empty() && std::getenv("ACTIONCTL_ETCD_PASS") != nullptr) {
    discovery.pass = std::getenv("ACTIONCTL_ETCD_PASS");
  }
  auto targets = std::make_shared<actionclient::EtcdTargets>(std::move(discovery));
  // The read has to be in before the targets are handed out: a client that finds no addresses
  // gives up at once with UNAVAILABLE instead of waiting for them.
  if (common::Error err = targets->WaitFirstRead(options.timeout)) return err;
  return targets;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "actionctl";
  // With argc 0 the range begins and ends at argv and is empty; starting at argv + 1 would put its
  // begin past its end.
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

  // Dereferenced without a check, so this relies on Parse having set the command whenever it
  // reports neither help nor an error.
  const actionctl::Command& command = *options.command;
  // New() makes an empty message of the command's own type, which lets the code below serve any
  // method without naming its request or response class.
  std::unique_ptr<google::protobuf::Message> request(command.request->New());
  if (common::Error err = actionctl::BuildRequest(command, options.argument, request.get())) {
    std::cerr << program << ": " << err.text() << "\n";
    return kBadCommandLine;
  }
  // Stays empty without a CA file, and etcd is then reached without TLS; the certificate and key
  // options are read only together with a CA.
  std::optional<etcd::TlsMaterial> tls;
  if (!options.etcd_cacert.empty()) {
    auto loaded = etcd::LoadTlsFiles(options.etcd_cert, options.etcd_key, options.etcd_cacert,
                                     /*insecure_skip_verify=*/false);
    if (!loaded.ok()) {
      std::cerr << program << ": " << loaded.error().text() << "\n";
      return kBadCommandLine;
    }
    tls = std::move(*loaded);
  }
  auto targets = TargetsFor(options, std::move(tls));
  if (!targets.ok()) {
    // An error that carries no gRPC status is printed as UNKNOWN, so the output has the same
    // "CODE: text" form as a failed call.
    std::cerr << actionclient::StatusCodeName(
                     targets.error().status_code().value_or(grpc::StatusCode::UNKNOWN))
              << ": " << targets.error().text() << "\n";
    return kCallFailed;
  }

  // Successive runs start at different instances of a fleet.
  actionclient::Client client(*targets, std::random_device{}());
  actionclient::CallOptions call;
  // The call gets the whole time limit afresh, whatever the etcd read used up: with a limit of 5
  // s, a run can take about 10 s.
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
