// The canonical names of gRPC status codes ("DEADLINE_EXCEEDED"), as a failed
// call is reported to a person.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <string>

namespace actionclient {

// The name of `code`, or "CODE(<number>)" for a number outside the table. It
// takes the number: a peer may send a code that grpc::StatusCode does not name.
std::string StatusCodeName(int code);

}  // namespace actionclient
