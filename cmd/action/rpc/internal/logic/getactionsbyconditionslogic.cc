#include "cmd/action/rpc/internal/logic/getactionsbyconditionslogic.h"

namespace logic {

common::Error GetActionsByConditionsLogic::GetActionsByConditions(const action::GetActionsByConditionsRequest&, action::GetActionsByConditionsResponse*) {
  (void)svc_ctx_;
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method GetActionsByConditions not implemented");
}

}  // namespace logic
