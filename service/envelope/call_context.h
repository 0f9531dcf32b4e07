// The call context of a new call, taken from what the gRPC library knows
// about it: full method, peer address (host:port), the client's metadata and
// its deadline.
#pragma once

#include <string>
#include <string_view>

#include <grpcpp/generic/async_generic_service.h>

#include "common/context/context.h"

namespace envelope {

common::Context NewCallContext(const grpc::GenericCallbackServerContext& sctx);

// "ipv4:127.0.0.1:5000" -> "127.0.0.1:5000", "ipv6:[::1]:5000" -> "[::1]:5000".
std::string PeerAddress(std::string_view peer);

// True when the client declared a message encoding other than identity.
bool RequestCompressed(const common::Context& ctx);

}  // namespace envelope
