// The call context of a new call, taken from what the gRPC library knows
// about it: full method, peer address (host:port), the client's metadata and
// its deadline.
#pragma once

#include <grpc/support/time.h>
#include <grpcpp/server_context.h>

#include <string>
#include <string_view>

#include "common/context/context.h"

namespace envelope {

// `method` is the call's full method name ("/action.Action/Ping").
common::Context NewCallContext(const grpc::ServerContextBase& sctx, std::string method);

// The context deadline of a call with `left` remaining (negative: already
// passed). More than about 100 years counts as no deadline, so that no
// caller's value can overflow the clock.
common::Context::Clock::time_point DeadlineAfter(gpr_timespec left);

// What the library's cancellation of a call means for its context: the
// library also cancels a call whose deadline has come, and that is reported
// as the deadline (the context expires by itself), anything else as a
// cancellation.
void OnCallCancelled(const common::Context& ctx);

// "ipv4:127.0.0.1:5000" -> "127.0.0.1:5000", "ipv6:[::1]:5000" -> "[::1]:5000".
std::string PeerAddress(std::string_view peer);

}  // namespace envelope
