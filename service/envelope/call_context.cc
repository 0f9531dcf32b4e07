#include "service/envelope/call_context.h"

#include <chrono>
#include <memory>

namespace envelope {

namespace {

// Beyond this a caller's deadline is no deadline (about 100 years).
constexpr int64_t kLongestDeadlineSeconds = int64_t{100} * 365 * 24 * 3600;

common::Context::Clock::time_point Deadline(const grpc::ServerContextBase& sctx) {
  gpr_timespec raw = sctx.raw_deadline();
  if (gpr_time_cmp(raw, gpr_inf_future(raw.clock_type)) == 0) {
    return common::Context::Clock::time_point::max();
  }
  return DeadlineAfter(
      gpr_time_sub(gpr_convert_clock_type(raw, GPR_CLOCK_MONOTONIC), gpr_now(GPR_CLOCK_MONOTONIC)));
}

}  // namespace

common::Context::Clock::time_point DeadlineAfter(gpr_timespec left) {
  using Clock = common::Context::Clock;
  if (left.tv_sec > kLongestDeadlineSeconds) return Clock::time_point::max();
  if (left.tv_sec < 0) return Clock::now();  // already passed, however long ago
  auto nanos = std::chrono::seconds(left.tv_sec) + std::chrono::nanoseconds(left.tv_nsec);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(nanos);
}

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

common::Context NewCallContext(const grpc::ServerContextBase& sctx, std::string method) {
  auto info = std::make_shared<common::CallInfo>();
  info->method = std::move(method);
  info->peer = PeerAddress(sctx.peer());
  // The library's map is in key order already: each entry goes at the end.
  for (const auto& [key, value] : sctx.client_metadata()) {
    info->metadata.emplace_hint(info->metadata.end(), std::string(key.data(), key.size()),
                                std::string(value.data(), value.size()));
  }
  return common::Context::ForCall(std::move(info), Deadline(sctx));
}

}  // namespace envelope
