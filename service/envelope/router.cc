/*
 * Decides by path what becomes of a call that reaches the generic service. The constructor copies
 * the registrar into lookup tables and binds each stream handler to the chain once, so services
 * registered later are not seen. CreateReactor starts a stream call for a known stream path and
 * otherwise hands the status from Refusal to a reactor that finishes at once.
 */
#include "service/envelope/router.h"

#include "common/text/quote.h"
#include "service/envelope/call_context.h"

namespace envelope {

namespace {

// Answers a call at once with `status` without reading it.
class Refused final : public grpc::ServerGenericBidiReactor {
 public:
  explicit Refused(const grpc::Status& status) { Finish(status); }
  // The reactor is made with new and kept by no one else, so it frees itself in this last
  // callback.
  void OnDone() override { delete this; }
};

}  // namespace

Router::Router(const ServiceRegistrar& services, const Chain& chain, StreamThreads* stream_threads)
    : stream_threads_(stream_threads) {
  for (const ServiceDesc& s : services.services()) {
    // Names are kept apart from the methods so that a wrong method on a known service gets a
    // different message from an unknown service.
    services_.insert(s.name);
    for (const UnaryMethod& m : s.methods) unary_.insert("/" + s.name + "/" + m.name);
    for (const StreamMethod& m : s.streams) {
      std::string full = "/" + s.name + "/" + m.name;
      StreamServerInfo info{s.impl, full, m.client_streaming, m.server_streaming};
      stream_.emplace(full, StreamRoute{chain.BindStream(std::move(info), m.handler)});
    }
  }
}

grpc::ServerGenericBidiReactor* Router::CreateReactor(grpc::GenericCallbackServerContext* sctx) {
  const std::string& path = sctx->method();
  if (auto it = stream_.find(path); it != stream_.end()) {
    return StartStreamCall(it->second, NewCallContext(*sctx, path), stream_threads_);
  }
  return new Refused(Refusal(path));
}

grpc::Status Router::Refusal(const std::string& path) const {
  if (unary_.count(path) || stream_.count(path)) return grpc::Status::OK;
  std::string_view name = path;
  if (!name.empty() && name[0] == '/') name.remove_prefix(1);
  // The last slash splits the path: "/a/b/c" gives service "a/b" and method "c", while
  // "/test.Echo" has no slash left after the leading one and is malformed.
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "malformed method name: " + common::Quote(path));
  }
  std::string service(name.substr(0, slash));
  std::string method(name.substr(slash + 1));
  if (services_.count(service)) {
    return grpc::Status(grpc::StatusCode::UNIMPLEMENTED,
                        "unknown method " + method + " for service " + service);
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown service " + service);
}

}  // namespace envelope
