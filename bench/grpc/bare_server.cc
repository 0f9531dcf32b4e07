// The baseline: a bare callback-API server for the same protocol, answering
// Ping inline on the library's thread (no router, no chain, no worker pool).
// Usage: grpc_bare_server <host:port>
#include <grpcpp/grpcpp.h>

#include <cstdio>

#include "api/proto/action.grpc.pb.h"

namespace {

class Bare final : public action::Action::CallbackService {
  grpc::ServerUnaryReactor* Ping(grpc::CallbackServerContext* ctx, const action::Request*,
                                 action::Response*) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(grpc::Status::OK);
    return reactor;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <host:port>\n", argv[0]);
    return 2;
  }
  Bare service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
}
