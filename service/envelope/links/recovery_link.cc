/*
 * Turns a fault into the call's error at both places where one can arrive: thrown out of `next`,
 * or carried in the result handed to the callback. Either way Recover logs it and builds the
 * status that is returned.
 */
#include "service/envelope/links/recovery_link.h"

#include "service/envelope/links/fault.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

// Logs the fault and gives the call's answer.
common::Error Recover(const common::Context& ctx, const Fault& fault) {
  std::string record = FaultRecord(fault);
  logging::Logger(ctx).Error(record);
  return common::Error::Status(grpc::StatusCode::INTERNAL, "panic: " + fault.value);
}

}  // namespace

void RecoveryLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                             const UnaryServerInfo&, const UnaryNext& next, UnaryDone done) {
  try {
    // `done` is copied, not moved, because the catch below still needs it when `next` throws.
    next(ctx, req, UnaryDone([ctx, done](UnaryResult result) {
           if (result.fault) {
             done({nullptr, Recover(ctx, *result.fault)});
           } else {
             done(std::move(result));
           }
         }));
  } catch (...) {
    // CurrentFault() has to run inside the handler, while the exception is still the current one.
    done({nullptr, Recover(ctx, CurrentFault())});
  }
}

common::Error RecoveryLink::Intercept(ServerStream& stream, const StreamServerInfo&,
                                      const StreamNext& next) {
  try {
    return next(stream);
  } catch (...) {
    return Recover(stream.context(), CurrentFault());
  }
}

}  // namespace envelope
