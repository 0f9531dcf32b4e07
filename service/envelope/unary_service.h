// The registered unary methods, handed to the gRPC library as its own unary
// methods in raw form: the library receives each request whole and passes
// its bytes on; size check, decoding, the chain and encoding are ours (see
// unary_call.h). Paths that name no method here go to the router. Built once
// before serving; read-only afterwards.
#pragma once

#include <grpcpp/impl/service_type.h>

#include <memory>
#include <string>
#include <vector>

#include "service/envelope/chain.h"
#include "service/envelope/registrar.h"
#include "service/envelope/unary_call.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

class UnaryService final : public grpc::Service {
 public:
  // Operations that may block run on `pool`, which must outlive every call.
  UnaryService(const ServiceRegistrar& services, const Chain& chain, WorkerPool* pool);

  bool empty() const { return routes_.empty(); }

 private:
  // The library keeps pointers to the method names: the routes never move.
  std::vector<std::unique_ptr<UnaryRoute>> routes_;
};

}  // namespace envelope
