// Bench-only server: build/action's default envelope (tracing, recovery, the
// per-call line to files under <log-path>, metrics, breaker, Timeout 2000;
// load shedding off) in front of an "action.Action" whose Ping always fails
// with UNAVAILABLE. After the first failures the method's breaker refuses
// nearly every call, so the server measures what a refused call costs from
// the wire and back, its per-call line included. It exists only in this
// benchmark; build/action never serves it.
// Usage: grpc_refusing_server <host:port> <log-path>
#include <cstdio>

#include "api/proto/action.pb.h"
#include "service/envelope/rpc_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <host:port> <log-path>\n", argv[0]);
    return 2;
  }
  envelope::RpcServerConf conf;
  conf.Name = "refusing.bench";
  conf.ListenOn = argv[1];
  conf.CpuThreshold = 0;
  conf.Log.Mode = "file";
  conf.Log.Path = argv[2];
  auto server = envelope::RpcServer::MustNew(conf, [](envelope::ServiceRegistrar& r) {
    envelope::ServiceDesc desc;
    desc.name = "action.Action";
    desc.methods.push_back(envelope::MakeUnaryMethod<action::Request, action::Response>(
        "Ping",
        [](const common::Context&, const action::Request&, action::Response*) {
          return common::Error::Status(grpc::StatusCode::UNAVAILABLE, "bench: unavailable");
        },
        /*may_block=*/false));
    r.RegisterService(std::move(desc));
  });
  common::Error err = server->Start();
  if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
  return err ? 1 : 0;
}
