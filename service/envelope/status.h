// What the peer receives for the outcome of a handler: one mapping from error
// values to gRPC statuses, used for every call the router answers.
#pragma once

#include <grpcpp/support/status.h>

#include "common/err/error.h"

namespace envelope {

// No error: OK when there is a response, else INTERNAL "grpc: error while
// marshaling: proto: Marshal called with nil". A status passes unchanged; an
// error wrapping a status gets that code with its own full text; the call's
// deadline and cancellation give DEADLINE_EXCEEDED and CANCELLED; anything
// else is UNKNOWN with the error's text.
grpc::Status ToStatus(const common::Error& err, bool has_response);

}  // namespace envelope
