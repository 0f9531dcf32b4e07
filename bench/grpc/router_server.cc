// The service's own front with an empty chain: ActionServer's methods on the
// library's raw unary path, as build/action serves them before any link is
// on. Ping never blocks, so with no links it runs on the library's thread,
// not on the worker pool.
// Usage: grpc_router_server <host:port>
#include <cstdio>

#include "cmd/action/rpc/internal/server/register.h"
#include "service/envelope/rpc_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <host:port>\n", argv[0]);
    return 2;
  }
  config::Config c;
  c.ListenOn = argv[1];
  auto ctx = svc::NewServiceContext(c);
  envelope::RpcServer server(
      c, [&](envelope::ServiceRegistrar& r) { server::Register(r, ctx); }, envelope::Chain());
  common::Error err = server.Start();
  if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
  return err ? 1 : 0;
}
