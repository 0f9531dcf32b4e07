/*
 * Times a unary call by wrapping its answer callback: the clock starts before `next`, and both
 * metrics are recorded when the answer comes back, just before it is passed outward. With metrics
 * off the callback goes on unwrapped.
 */
#include "service/envelope/links/metrics_link.h"

#include <chrono>

#include "service/envelope/links/call_code.h"

namespace envelope {

MetricsLink::MetricsLink()
    : duration_(observability::RpcServerRequestsDuration()),
      codes_(observability::RpcServerRequestsCode()) {}

void MetricsLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                            const UnaryServerInfo& info, const UnaryNext& next, UnaryDone done) {
  if (!observability::MetricsEnabled()) return next(ctx, req, std::move(done));
  const auto start = std::chrono::steady_clock::now();
  // Holds `this` and `info` by reference, so both must outlive the answer, which may come after
  // Intercept has returned.
  next(ctx, req, UnaryDone([this, &info, start, done = std::move(done)](UnaryResult result) {
         if (!result.fault) {
           auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
           duration_.Observe({info.full_method}, static_cast<double>(ms));
           codes_.Inc({info.full_method, CodeText(CallCode(result))});
         }
         done(std::move(result));
       }));
}

}  // namespace envelope
