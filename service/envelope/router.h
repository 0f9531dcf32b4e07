// The router: the one generic service registered with the gRPC library. The
// library hands it every call that no registered unary method takes (see
// unary_service.h): it runs the streaming methods through the chain, and
// answers paths that match nothing with UNIMPLEMENTED ("malformed method
// name: %q", "unknown service %s", "unknown method %s for service %s").
// Built once before serving; lookups take no lock.
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "service/envelope/chain.h"
#include "service/envelope/registrar.h"
#include "service/envelope/stream_call.h"
#include "service/envelope/stream_threads.h"

namespace envelope {

class Router final : public grpc::CallbackGenericService {
 public:
  // Stream handlers run on `stream_threads`, which must outlive every call.
  Router(const ServiceRegistrar& services, const Chain& chain, StreamThreads* stream_threads);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* sctx) override;

  // The refusal for a path that names no registered method (OK when it does).
  grpc::Status Refusal(const std::string& path) const;

 private:
  std::unordered_set<std::string> unary_;  // served by the library's unary path
  std::unordered_map<std::string, StreamRoute> stream_;
  std::unordered_set<std::string> services_;
  StreamThreads* stream_threads_;
};

}  // namespace envelope
