// The router: the one generic service registered with the gRPC library. It
// matches each call's full method name against the registered services and
// runs the method's handler through the chain; calls that match nothing are
// answered UNIMPLEMENTED ("malformed method name: %q", "unknown service %s",
// "unknown method %s for service %s"). Built once before serving; lookups
// take no lock.
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "service/envelope/chain.h"
#include "service/envelope/registrar.h"
#include "service/envelope/stream_call.h"
#include "service/envelope/unary_call.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

class Router final : public grpc::CallbackGenericService {
 public:
  // Unary operations run on `unary_pool` (those that cannot block, behind
  // links that cannot, on the library's thread), stream handlers on
  // `stream_threads`; both must outlive every call.
  Router(const ServiceRegistrar& services, const Chain& chain, WorkerPool* unary_pool,
         WorkerPool* stream_threads);

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* sctx) override;

  // The refusal for a path that names no registered method (OK when it does).
  grpc::Status Refusal(const std::string& path) const;

 private:
  std::unordered_map<std::string, UnaryRoute> unary_;
  std::unordered_map<std::string, StreamRoute> stream_;
  std::unordered_set<std::string> services_;
  WorkerPool* unary_pool_;
  WorkerPool* stream_threads_;
};

}  // namespace envelope
