// The baseline: a bare callback-API server for the same protocol, answering
// Ping inline on the library's thread (no router, no chain, no worker pool).
// With "refuse", every Ping is refused as the breaker refuses a call (UNKNOWN
// "circuit breaker is open"): the baseline of a refused call, since the
// library's own handling of a status other than OK costs more than of an OK.
// Usage: grpc_bare_server <host:port> [refuse]
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "api/proto/action.grpc.pb.h"

namespace {

class Bare final : public action::Action::CallbackService {
 public:
  explicit Bare(grpc::Status answer) : answer_(std::move(answer)) {}

 private:
  grpc::ServerUnaryReactor* Ping(grpc::CallbackServerContext* ctx, const action::Request*,
                                 action::Response*) override {
    grpc::ServerUnaryReactor* reactor = ctx->DefaultReactor();
    reactor->Finish(answer_);
    return reactor;
  }

  const grpc::Status answer_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool refuse = argc == 3 && std::string_view(argv[2]) == "refuse";
  if (argc != 2 && !refuse) {
    std::fprintf(stderr, "usage: %s <host:port> [refuse]\n", argv[0]);
    return 2;
  }
  Bare service(refuse ? grpc::Status(grpc::StatusCode::UNKNOWN, "circuit breaker is open")
                      : grpc::Status::OK);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  server->Wait();
}
