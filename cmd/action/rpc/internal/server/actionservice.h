// The Action service as the server knows it: the fallback base of its
// implementation, which answers every method UNIMPLEMENTED "method <name> not
// implemented", and its registration data (service name "action.Action", the
// five methods in declaration order bound to their handlers, the protocol file).
#pragma once

#include <memory>
#include <string_view>

#include "api/proto/action.pb.h"
#include "common/context/context.h"
#include "common/err/error.h"
#include "service/envelope/registrar.h"

namespace server {

class UnimplementedActionServer {
 public:
  virtual ~UnimplementedActionServer() = default;

  // Whether the method (e.g. "Ping") may wait on I/O; one that never does is
  // served on the gRPC library's own thread when the chain allows. Every
  // method may, unless an implementation knows better.
  virtual bool MayBlock(std::string_view method) const;

  virtual common::Error Ping(const common::Context& ctx, const action::Request& in,
                             action::Response* out);
  virtual common::Error AddActionLog(const common::Context& ctx,
                                     const action::AddActionLogRequest& in,
                                     action::AddActionLogResponse* out);
  virtual common::Error GetActionLogByIp(const common::Context& ctx,
                                         const action::GetActionLogByIpRequest& in,
                                         action::GetActionLogByIpResponse* out);
  virtual common::Error GetActionsByConditions(const common::Context& ctx,
                                               const action::GetActionsByConditionsRequest& in,
                                               action::GetActionsByConditionsResponse* out);
  virtual common::Error UpdateActionLog(const common::Context& ctx,
                                        const action::UpdateActionLogRequest& in,
                                        action::UpdateActionLogResponse* out);
};

// The registration data, bound to `impl` (kept alive by the handlers).
envelope::ServiceDesc ActionServiceDesc(std::shared_ptr<UnimplementedActionServer> impl);

}  // namespace server
