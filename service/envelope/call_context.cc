#include "service/envelope/call_context.h"

#include <grpc/support/time.h>

#include <chrono>
#include <memory>

namespace envelope {

namespace {

common::Context::Clock::time_point Deadline(const grpc::GenericCallbackServerContext& sctx) {
  gpr_timespec raw = sctx.raw_deadline();
  if (gpr_time_cmp(raw, gpr_inf_future(raw.clock_type)) == 0) {
    return common::Context::Clock::time_point::max();
  }
  gpr_timespec left =
      gpr_time_sub(gpr_convert_clock_type(raw, GPR_CLOCK_MONOTONIC), gpr_now(GPR_CLOCK_MONOTONIC));
  auto nanos = std::chrono::seconds(left.tv_sec) + std::chrono::nanoseconds(left.tv_nsec);
  return common::Context::Clock::now() +
         std::chrono::duration_cast<common::Context::Clock::duration>(nanos);
}

}  // namespace

void OnCallCancelled(const common::Context& ctx) {
  // The library's deadline timer and the context's clock may differ by a
  // little; a cancellation this close to the deadline is the deadline.
  constexpr auto kSkew = std::chrono::milliseconds(10);
  if (ctx.has_deadline() && common::Context::Clock::now() + kSkew >= ctx.deadline()) return;
  ctx.Cancel();
}

std::string PeerAddress(std::string_view peer) {
  for (std::string_view prefix : {"ipv4:", "ipv6:"}) {
    if (peer.substr(0, prefix.size()) == prefix) return std::string(peer.substr(prefix.size()));
  }
  return std::string(peer);
}

common::Context NewCallContext(const grpc::GenericCallbackServerContext& sctx) {
  auto info = std::make_shared<common::CallInfo>();
  info->method = sctx.method();
  info->peer = PeerAddress(sctx.peer());
  for (const auto& [key, value] : sctx.client_metadata()) {
    info->metadata.emplace(std::string(key.data(), key.size()),
                           std::string(value.data(), value.size()));
  }
  return common::Context::ForCall(std::move(info), Deadline(sctx));
}

}  // namespace envelope
