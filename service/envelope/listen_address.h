// The listening address: ListenOn (host:port, an empty host listening on all
// interfaces) in the form the gRPC library takes, and a readable reason when
// listening on it fails.
#pragma once

#include <string>

namespace envelope {

std::string GrpcListenAddress(const std::string& listen_on);

// "listen tcp <addr>: bind: address already in use" and the like: the reason
// found by trying to bind the address once more.
std::string ListenFailure(const std::string& listen_on);

}  // namespace envelope
