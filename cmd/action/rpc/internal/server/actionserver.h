// ActionServer: the implementation of the Action service. Ping answers an
// empty Response by itself; every other method builds a fresh logic object
// for the call (the call's context, the shared ServiceContext, a call logger
// bound to the context) and returns what its operation returns, unchanged.
#pragma once

#include <memory>

#include "cmd/action/rpc/internal/server/actionservice.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"

namespace server {

class ActionServer final : public UnimplementedActionServer {
 public:
  explicit ActionServer(std::shared_ptr<const svc::ServiceContext> svc_ctx)
      : svc_ctx_(std::move(svc_ctx)) {}

  // Ping alone never waits.
  bool MayBlock(std::string_view method) const override { return method != "Ping"; }

  common::Error Ping(const common::Context& ctx, const action::Request& in,
                     action::Response* out) override;
  common::Error AddActionLog(const common::Context& ctx, const action::AddActionLogRequest& in,
                             action::AddActionLogResponse* out) override;
  common::Error GetActionLogByIp(const common::Context& ctx,
                                 const action::GetActionLogByIpRequest& in,
                                 action::GetActionLogByIpResponse* out) override;
  common::Error GetActionsByConditions(const common::Context& ctx,
                                       const action::GetActionsByConditionsRequest& in,
                                       action::GetActionsByConditionsResponse* out) override;
  common::Error UpdateActionLog(const common::Context& ctx,
                                const action::UpdateActionLogRequest& in,
                                action::UpdateActionLogResponse* out) override;

 private:
  std::shared_ptr<const svc::ServiceContext> svc_ctx_;
};

}  // namespace server
