/*
 * Turns each call of the Action service into one run of its operation. Apart from Ping, a method
 * constructs a logic object on the stack, runs it and hands its error back. The server changes
 * none of its own state during a call, so concurrent calls share only the service context.
 */
#include "cmd/action/rpc/internal/server/actionserver.h"

#include "cmd/action/rpc/internal/logic/addactionloglogic.h"
#include "cmd/action/rpc/internal/logic/getactionlogbyiplogic.h"
#include "cmd/action/rpc/internal/logic/getactionsbyconditionslogic.h"
#include "cmd/action/rpc/internal/logic/updateactionloglogic.h"

namespace server {

common::Error ActionServer::Ping(const common::Context&, const action::Request&,
                                 action::Response*) {
  // Touches neither the context nor the storage, which is what lets MayBlock answer false for this
  // method.
  return {};
}

common::Error ActionServer::AddActionLog(const common::Context& ctx,
                                         const action::AddActionLogRequest& in,
                                         action::AddActionLogResponse* out) {
  // svc_ctx_ is dereferenced without a check, so the server must be built with a non-null context;
  // the member keeps it alive during the call.
  logic::AddActionLogLogic l(ctx, *svc_ctx_);
  return l.AddActionLog(in, out);
}

common::Error ActionServer::GetActionLogByIp(const common::Context& ctx,
                                             const action::GetActionLogByIpRequest& in,
                                             action::GetActionLogByIpResponse* out) {
  logic::GetActionLogByIpLogic l(ctx, *svc_ctx_);
  return l.GetActionLogByIp(in, out);
}

common::Error ActionServer::GetActionsByConditions(const common::Context& ctx,
                                                   const action::GetActionsByConditionsRequest& in,
                                                   action::GetActionsByConditionsResponse* out) {
  logic::GetActionsByConditionsLogic l(ctx, *svc_ctx_);
  return l.GetActionsByConditions(in, out);
}

common::Error ActionServer::UpdateActionLog(const common::Context& ctx,
                                            const action::UpdateActionLogRequest& in,
                                            action::UpdateActionLogResponse* out) {
  logic::UpdateActionLogLogic l(ctx, *svc_ctx_);
  // A busy refusal from WriteInStorageMode leaves here with its status intact.
  return l.UpdateActionLog(in, out);
}

}  // namespace server
