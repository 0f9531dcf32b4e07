/*
 * Publishes registered unary methods to the gRPC library as raw byte-buffer callbacks. For each
 * method the constructor binds the chain, stores the result as a route, and registers a handler
 * that passes arriving calls to StartUnaryCall with that route. The handlers keep plain pointers
 * to the routes, so this object must outlive the calls.
 */
#include "service/envelope/unary_service.h"

// The public header that brings the library's callback method handlers.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/impl/rpc_service_method.h>

namespace envelope {

UnaryService::UnaryService(const ServiceRegistrar& services, const Chain& chain, WorkerPool* pool) {
  for (const ServiceDesc& s : services.services()) {
    for (const UnaryMethod& m : s.methods) {
      std::string full = "/" + s.name + "/" + m.name;
      UnaryNext run = chain.BindUnary(UnaryServerInfo{s.impl, full}, m.handler, m.may_block);
      // Read before the next statement moves run away.
      const bool run_inline = !run.MayBlock(), hands_off = run.HandsOff();
      auto route = std::make_unique<UnaryRoute>(
          UnaryRoute{std::move(full), m.new_request, std::move(run), run_inline, hands_off});
      const UnaryRoute* r = route.get();
      routes_.push_back(std::move(route));

      AddMethod(new grpc::internal::RpcServiceMethod(
          r->full_method.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
      // The library addresses methods by their order of AddMethod, which matches routes_: after
      // the first push the size is 1 and the index 0.
      MarkMethodRawCallback(
          static_cast<int>(routes_.size() - 1),
          new grpc::internal::CallbackUnaryHandler<grpc::ByteBuffer, grpc::ByteBuffer>(
              [r, pool](grpc::CallbackServerContext* sctx, const grpc::ByteBuffer* request,
                        grpc::ByteBuffer* response) {
                return StartUnaryCall(*r, sctx, request, response, pool);
              }));
    }
  }
}

}  // namespace envelope
