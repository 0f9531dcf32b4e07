/*
 * Builds the registration data of the Action service and supplies the default answers of its
 * methods. ActionServiceDesc calls Bind once per method, pairing a name with a member of
 * UnimplementedActionServer, and Bind wraps the pair into a handler. The handler calls through a
 * virtual member, so an override in the implementation runs when there is one, and otherwise the
 * fallback defined here.
 */
#include "cmd/action/rpc/internal/server/actionservice.h"

namespace server {

namespace {

common::Error NotImplemented(const char* method) {
  // A status error carries the gRPC code beside the text; register_test.cc compares both.
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED,
                               std::string("method ") + method + " not implemented");
}

// A method bound to a member function of the implementation.
template <class Req, class Resp>
envelope::UnaryMethod Bind(const char* name, std::shared_ptr<UnimplementedActionServer> impl,
                           common::Error (UnimplementedActionServer::*fn)(const common::Context&,
                                                                          const Req&, Resp*)) {
  // Read before impl is moved into the handler: function arguments have no fixed order of
  // evaluation, so asking inside the call could meet an emptied pointer. The answer is taken once,
  // at binding time, and a later change of it has no effect.
  bool may_block = impl->MayBlock(name);
  return envelope::MakeUnaryMethod<Req, Resp>(
      name,
      [impl = std::move(impl), fn](const common::Context& ctx, const Req& in, Resp* out) {
        return ((*impl).*fn)(ctx, in, out);
      },
      may_block);
}

}  // namespace

// True is the cautious default: an implementation that forgets to override this cannot hold up a
// library thread.
bool UnimplementedActionServer::MayBlock(std::string_view) const { return true; }

common::Error UnimplementedActionServer::Ping(const common::Context&, const action::Request&,
                                              action::Response*) {
  return NotImplemented("Ping");
}

common::Error UnimplementedActionServer::AddActionLog(const common::Context&,
                                                      const action::AddActionLogRequest&,
                                                      action::AddActionLogResponse*) {
  return NotImplemented("AddActionLog");
}

common::Error UnimplementedActionServer::GetActionLogByIp(const common::Context&,
                                                          const action::GetActionLogByIpRequest&,
                                                          action::GetActionLogByIpResponse*) {
  return NotImplemented("GetActionLogByIp");
}

common::Error UnimplementedActionServer::GetActionsByConditions(
    const common::Context&, const action::GetActionsByConditionsRequest&,
    action::GetActionsByConditionsResponse*) {
  return NotImplemented("GetActionsByConditions");
}

common::Error UnimplementedActionServer::UpdateActionLog(const common::Context&,
                                                         const action::UpdateActionLogRequest&,
                                                         action::UpdateActionLogResponse*) {
  return NotImplemented("UpdateActionLog");
}

envelope::ServiceDesc ActionServiceDesc(std::shared_ptr<UnimplementedActionServer> impl) {
  using S = UnimplementedActionServer;
  envelope::ServiceDesc desc;
  desc.name = "action.Action";
  // Owns nothing; it stays valid because each handler bound below holds its own copy of the shared
  // pointer.
  desc.impl = impl.get();
  desc.metadata = "api/proto/action.proto";
  // The compiler does not check that a name belongs to the member beside it, so keep each pair
  // matched by hand.
  desc.methods.push_back(Bind("Ping", impl, &S::Ping));
  desc.methods.push_back(Bind("AddActionLog", impl, &S::AddActionLog));
  desc.methods.push_back(Bind("GetActionLogByIp", impl, &S::GetActionLogByIp));
  desc.methods.push_back(Bind("GetActionsByConditions", impl, &S::GetActionsByConditions));
  desc.methods.push_back(Bind("UpdateActionLog", impl, &S::UpdateActionLog));
  return desc;
}

}  // namespace server
