#include "cmd/action/rpc/internal/logic/addactionloglogic.h"

namespace logic {

common::Error AddActionLogLogic::AddActionLog(const action::AddActionLogRequest&, action::AddActionLogResponse*) {
  (void)svc_ctx_;
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method AddActionLog not implemented");
}

common::Error AddActionLogLogic::InsertLog(const action::AddActionLogRequest&, action::AddActionLogResponse*) {
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method AddActionLog not implemented");
}
}  // namespace logic
