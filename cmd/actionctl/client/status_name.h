// The canonical names of gRPC status codes ("DEADLINE_EXCEEDED"), as a failed
// call is reported to a person.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <string>

namespace actionclient {

// The name of `code`, or "CODE(<number>)" for a number outside the table.
std::string StatusCodeName(grpc::StatusCode code);

}  // namespace actionclient
