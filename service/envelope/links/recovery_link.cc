#include "service/envelope/links/recovery_link.h"

#include "service/envelope/links/fault.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

// Inside a catch block: logs the fault and gives the call's answer.
common::Error Recover(const common::Context& ctx) {
  Fault fault = CurrentFault();
  std::string record = FaultRecord(fault);
  logging::Logger(ctx).Error(record);
  return common::Error::Status(grpc::StatusCode::INTERNAL, "panic: " + fault.value);
}

}  // namespace

UnaryResult RecoveryLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                                    const UnaryServerInfo&, const UnaryNext& next) {
  try {
    return next(ctx, req);
  } catch (...) {
    return {nullptr, Recover(ctx)};
  }
}

common::Error RecoveryLink::Intercept(ServerStream& stream, const StreamServerInfo&,
                                      const StreamNext& next) {
  try {
    return next(stream);
  } catch (...) {
    return Recover(stream.context());
  }
}

}  // namespace envelope
