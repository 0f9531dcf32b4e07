// Where services are registered before the server serves: each service's
// name, implementation and methods, each method bound to its handler. The
// router is built from it; reflection lists its names.
#pragma once

#include <google/protobuf/message.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "service/envelope/chain.h"

namespace envelope {

struct UnaryMethod {
  std::string name;  // e.g. "Ping"
  std::function<std::shared_ptr<google::protobuf::Message>()> new_request;
  UnaryHandler handler;  // the end of the chain: calls the implementation
  // Whether the handler may wait (database, HTTP, long locks). A method that
  // never does, behind links that never do, runs on the gRPC library's own
  // thread; any other runs on the worker pool.
  bool may_block = true;
};

struct StreamMethod {
  std::string name;
  bool client_streaming = false;
  bool server_streaming = false;
  StreamHandler handler;
};

struct ServiceDesc {
  std::string name;            // full service name, e.g. "action.Action"
  const void* impl = nullptr;  // the implementation, handed to links as call info
  std::vector<UnaryMethod> methods;
  std::vector<StreamMethod> streams;
  std::string metadata;  // the protocol file, e.g. "api/proto/action.proto"
};

// A unary method whose implementation is fn(ctx, request, response*) -> Error.
// The response is built empty for each call and dropped when fn fails.
template <class Req, class Resp, class Fn>
UnaryMethod MakeUnaryMethod(std::string name, Fn fn, bool may_block = true) {
  return UnaryMethod{
      std::move(name), [] { return std::make_shared<Req>(); },
      [fn = std::move(fn)](const common::Context& ctx, const MessagePtr& req) -> UnaryResult {
        const auto* in = dynamic_cast<const Req*>(req.get());
        if (in == nullptr) {
          return {nullptr, common::Error::Status(grpc::StatusCode::INTERNAL,
                                                 "request of an unexpected type")};
        }
        auto out = std::make_shared<Resp>();
        if (common::Error err = fn(ctx, *in, out.get())) return {nullptr, err};
        return {std::move(out), {}};
      },
      may_block};
}

class ServiceRegistrar {
 public:
  // Adds a service. Registering the same name twice is a programming error
  // and takes the fatal stop.
  void RegisterService(ServiceDesc desc);

  const std::vector<ServiceDesc>& services() const { return services_; }
  // Names of the registered services, sorted.
  std::vector<std::string> ServiceNames() const;

 private:
  std::vector<ServiceDesc> services_;
};

}  // namespace envelope
