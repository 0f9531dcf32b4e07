#include "cmd/action/rpc/internal/logic/updateactionloglogic.h"

namespace logic {

common::Error UpdateActionLogLogic::UpdateActionLog(const action::UpdateActionLogRequest&, action::UpdateActionLogResponse*) {
  (void)svc_ctx_;
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method UpdateActionLog not implemented");
}

common::Error UpdateActionLogLogic::UpdateLog(const action::UpdateActionLogRequest&, action::UpdateActionLogResponse*) {
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method UpdateActionLog not implemented");
}
}  // namespace logic
