// The AddActionLog operation; one object per call.
#pragma once

#include "api/proto/action.pb.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/context/context.h"
#include "common/err/error.h"
#include "common/limit/bulkhead.h"
#include "service/logging/logging.h"

namespace logic {

class AddActionLogLogic {
 public:
  AddActionLogLogic(const common::Context& ctx, const svc::ServiceContext& svc_ctx)
      : ctx_(ctx), svc_ctx_(svc_ctx), logger_(ctx) {}

  // Fills *out, or returns the call's error (then *out is discarded).
  common::Error AddActionLog(const action::AddActionLogRequest& in,
                             action::AddActionLogResponse* out);
  // Forwards the request's data to the log service in `place`, a place of
  // the log service's bulkhead taken before the database step.
  common::Error InsertLog(const action::AddActionLogRequest& in, common::Bulkhead::Place place,
                          action::AddActionLogResponse* out);

 private:
  common::Context ctx_;
  const svc::ServiceContext& svc_ctx_;
  logging::Logger logger_;
};

}  // namespace logic
