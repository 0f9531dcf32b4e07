// What the peer receives for the outcome of a handler: one mapping from error
// values to gRPC statuses, used for every call the router answers.
#pragma once

#include <grpcpp/support/status.h>

#include <cstddef>
#include <string>

#include "common/err/error.h"

namespace envelope {

// No error: OK when there is a response, else INTERNAL "grpc: error while
// marshaling: proto: Marshal called with nil". A status passes unchanged; an
// error wrapping a status gets that code with its own full text; the call's
// deadline and cancellation give DEADLINE_EXCEEDED and CANCELLED; anything
// else is UNKNOWN with the error's text. Every message passes FitForPeer.
grpc::Status ToStatus(const common::Error& err, bool has_response);

// A peer refuses a call's trailers beyond its metadata limit (8 KiB by
// default for all of them) and then sees RESOURCE_EXHAUSTED instead of our
// status. So a status message is cut, at a character boundary, to at most
// kMaxPeerMessageBytes once percent-encoded as it travels (every byte outside
// printable ASCII, and '%', takes three). A long message is a fault's text
// with its stack; the whole text is in the error log.
inline constexpr size_t kMaxPeerMessageBytes = 4096;
std::string FitForPeer(std::string message);

}  // namespace envelope
