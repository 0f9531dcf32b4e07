#include "cmd/action/rpc/internal/logic/getactionlogbyiplogic.h"

namespace logic {

common::Error GetActionLogByIpLogic::GetActionLogByIp(const action::GetActionLogByIpRequest&, action::GetActionLogByIpResponse*) {
  (void)svc_ctx_;
  return common::Error::Status(grpc::StatusCode::UNIMPLEMENTED, "method GetActionLogByIp not implemented");
}

}  // namespace logic
