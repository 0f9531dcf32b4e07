// The entry point: parse -f, load the configuration, build the service
// context, create the server and its envelope, announce, serve, close the log.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cmd/action/rpc/internal/cli/flags.h"
#include "cmd/action/rpc/internal/config/config.h"
#include "cmd/action/rpc/internal/server/register.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "service/envelope/rpc_server.h"
#include "service/logging/logging.h"
#include "service/registration/hooks.h"
#include "service/registration/publisher.h"
#include "service/registration/signal_watcher.h"

namespace {

// "YYYY/MM/DD hh:mm:ss error: config file <path>, <reason>" on standard error, exit 1.
[[noreturn]] void FatalConfig(const std::string& path, const std::string& reason) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " error: config file " + path + ", " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any other thread exists: the watched signals stay blocked
  // in every thread but the watcher.
  lifecycle::StartSignalWatcher(argc > 0 ? argv[0] : "action");

  std::vector<std::string> args(argv + 1, argv + argc);
  cli::Options options;
  cli::ParseOutcome parsed = cli::Parse(args, &options);
  if (parsed.kind != cli::ParseOutcome::kOk) {
    std::string text = parsed.message.empty() ? "" : parsed.message + "\n";
    text += cli::Usage(argc > 0 ? argv[0] : "action");
    std::fwrite(text.data(), 1, text.size(), stderr);
    return parsed.kind == cli::ParseOutcome::kHelp ? 0 : 2;
  }

  config::Config c;
  if (common::Error err = config::Load(options.config_file, &c)) {
    FatalConfig(options.config_file, err.text());
  }

  auto ctx = svc::NewServiceContext(c);
  auto server = envelope::RpcServer::MustNew(
      c, [&](envelope::ServiceRegistrar& registrar) { server::Register(registrar, ctx); });
  // On SIGTERM: health turns NOT_SERVING and the server stops taking calls;
  // the calls in flight end in their own time (the forced end bounds them).
  lifecycle::AddWrapUpHook([s = server.get()] { s->Shutdown(std::chrono::hours(24 * 365)); });

  std::string start_line = "Starting rpc server at " + c.ListenOn + "...\n";
  std::fwrite(start_line.data(), 1, start_line.size(), stdout);
  std::fflush(stdout);

  // Registration comes first, before the listening socket exists: for a
  // short time the record may point to an address that does not answer yet.
  if (c.HasEtcd()) {
    if (common::Error err = registration::Register(c.Etcd, c.ListenOn)) {
      logging::Error(err.text());
      (void)logging::Close();  // the process is ending
      return 1;
    }
  }
  common::Error err = server->Start();
  if (err) {
    logging::Error(err.text());
    (void)logging::Close();  // the process is ending
    return 1;
  }
  lifecycle::WaitForWrapUpHooks();
  server->Stop();
  return 0;
}
