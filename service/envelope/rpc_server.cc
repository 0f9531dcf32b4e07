// Placeholder server until the RPC front lands: set-up only, no serving.
#include "service/envelope/rpc_server.h"

#include "service/logging/logging.h"

namespace envelope {

namespace {
class SetupOnlyServer : public RpcServer {
 public:
  common::Error Start() override { return {}; }
  void Stop() override { logging::Close(); }
};
}  // namespace

std::unique_ptr<RpcServer> RpcServer::MustNew(const RpcServerConf& conf, RegisterFn) {
  if (common::Error err = conf.Validate()) logging::SevereExit(err);
  logging::LogConf log = conf.Log;
  if (log.ServiceName.empty()) log.ServiceName = conf.Name;
  if (common::Error err = logging::SetUp(log)) logging::SevereExit(err);
  return std::make_unique<SetupOnlyServer>();
}

}  // namespace envelope
