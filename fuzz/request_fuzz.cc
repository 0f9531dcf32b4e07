// The request path of the Action service's unary methods, as the server runs
// it for a received request: the method name is routed (any name), the size is
// checked, the bytes are decoded into the method's request type and the bound
// handler runs (the fallback implementation, which answers UNIMPLEMENTED).
//
// Input: a first byte below 5 picks one of the five methods and the rest is the
// request; otherwise the method path runs to the first line feed and the
// request follows it.
#include <grpcpp/support/byte_buffer.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/action/rpc/internal/server/actionservice.h"
#include "service/envelope/chain.h"
#include "service/envelope/codec.h"
#include "service/envelope/router.h"
#include "service/envelope/status.h"
#include "service/envelope/stream_threads.h"

namespace {

struct Route {
  const envelope::UnaryMethod* method;
  envelope::UnaryNext run;
};

struct Server {
  envelope::ServiceRegistrar registrar;
  envelope::Chain chain;
  envelope::StreamThreads stream_threads{1, "fuzz"};
  std::unique_ptr<envelope::Router> router;
  std::map<std::string, Route> routes;

  Server() {
    registrar.RegisterService(
        server::ActionServiceDesc(std::make_shared<server::UnimplementedActionServer>()));
    router = std::make_unique<envelope::Router>(registrar, chain, &stream_threads);
    for (const envelope::ServiceDesc& s : registrar.services()) {
      for (const envelope::UnaryMethod& m : s.methods) {
        std::string full = "/" + s.name + "/" + m.name;
        routes.emplace(
            full, Route{&m, chain.BindUnary(envelope::UnaryServerInfo{s.impl, full}, m.handler)});
      }
    }
  }
};

const char* const kMethods[] = {
    "/action.Action/Ping", "/action.Action/AddActionLog", "/action.Action/GetActionLogByIp",
    "/action.Action/GetActionsByConditions", "/action.Action/UpdateActionLog"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server* server = new Server();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string path;
  if (!in.empty() && static_cast<unsigned char>(in[0]) < 5) {
    path = kMethods[static_cast<unsigned char>(in[0])];
    in.remove_prefix(1);
  } else {
    size_t nl = in.find('\n');
    if (nl == std::string_view::npos) nl = in.size();
    path = std::string(in.substr(0, nl));
    in.remove_prefix(nl == in.size() ? nl : nl + 1);
  }

  grpc::Status refusal = server->router->Refusal(path);
  auto route = server->routes.find(path);
  if (route == server->routes.end()) {
    if (refusal.ok()) std::abort();  // routed as a method that has no route
    return 0;
  }
  if (!refusal.ok()) std::abort();  // a registered method refused
  if (envelope::CheckReceivedSize(in.size())) return 0;

  grpc::Slice slice(in.data(), in.size());
  grpc::ByteBuffer buffer(&slice, 1);
  std::shared_ptr<google::protobuf::Message> req = route->second.method->new_request();
  if (envelope::Decode(buffer, req.get())) return 0;
  // A request that was accepted can be encoded again: its texts are valid.
  grpc::ByteBuffer again;
  if (envelope::Encode(*req, &again)) std::abort();

  // With no links the handler answers before the chain returns.
  bool answered = false;
  route->second.run(
      common::Context(), req, envelope::UnaryDone([&answered](envelope::UnaryResult result) {
        grpc::Status status = envelope::ToStatus(result.err, result.response != nullptr);
        if (status.error_code() != grpc::StatusCode::UNIMPLEMENTED) std::abort();
        answered = true;
      }));
  if (!answered) std::abort();
  return 0;
}
