// The gRPC status code a unary call ends with, as the peer will see it (the
// same mapping as the router's answer), and its decimal text without allocation.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <string_view>

#include "service/envelope/chain.h"

namespace envelope {

grpc::StatusCode CallCode(const common::Error& err, bool has_response);
inline grpc::StatusCode CallCode(const UnaryResult& r) {
  return CallCode(r.err, r.response != nullptr);
}
// "0" to "16"; "2" for a code outside them.
std::string_view CodeText(grpc::StatusCode code);

}  // namespace envelope
