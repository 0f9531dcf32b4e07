// The GetActionsByConditions operation; one object per call.
#pragma once

#include "api/proto/action.pb.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/context/context.h"
#include "common/err/error.h"
#include "service/logging/logging.h"

namespace logic {

class GetActionsByConditionsLogic {
 public:
  GetActionsByConditionsLogic(const common::Context& ctx, const svc::ServiceContext& svc_ctx)
      : ctx_(ctx), svc_ctx_(svc_ctx), logger_(ctx) {}

  // Fills *out, or returns the call's error (then *out is discarded).
  common::Error GetActionsByConditions(const action::GetActionsByConditionsRequest& in,
                                       action::GetActionsByConditionsResponse* out);

 private:
  common::Context ctx_;
  const svc::ServiceContext& svc_ctx_;
  logging::Logger logger_;
};

}  // namespace logic
