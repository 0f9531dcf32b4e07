// The GetActionLogByIp operation; one object per call.
#pragma once

#include <cstdint>

#include "api/proto/action.pb.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/context/context.h"
#include "common/err/error.h"
#include "service/logging/logging.h"

namespace logic {

// Empty entries built past the last row when the reply's "total" exceeds its
// rows; a larger "total" still answers as `total`, with fewer entries.
inline constexpr uint64_t kMaxEntriesBeyondRows = 10000;

class GetActionLogByIpLogic {
 public:
  GetActionLogByIpLogic(const common::Context& ctx, const svc::ServiceContext& svc_ctx)
      : ctx_(ctx), svc_ctx_(svc_ctx), logger_(ctx) {}

  // Fills *out, or returns the call's error (then *out is discarded).
  common::Error GetActionLogByIp(const action::GetActionLogByIpRequest& in,
                                 action::GetActionLogByIpResponse* out);

 private:
  common::Context ctx_;
  const svc::ServiceContext& svc_ctx_;
  logging::Logger logger_;
};

}  // namespace logic
