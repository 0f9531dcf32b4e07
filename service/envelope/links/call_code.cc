/*
 * Reduces a call's error and response to one gRPC code, looking first for a status in the error,
 * then for the known deadline and cancel errors.
 */
#include "service/envelope/links/call_code.h"

namespace envelope {

grpc::StatusCode CallCode(const common::Error& err, bool has_response) {
  // Success without a response is INTERNAL.
  if (!err) return has_response ? grpc::StatusCode::OK : grpc::StatusCode::INTERNAL;
  if (std::optional<grpc::StatusCode> code = err.status_code()) {
    // An error that carries OK must not pass for a success.
    return *code == grpc::StatusCode::OK ? grpc::StatusCode::UNKNOWN : *code;
  }
  if (err.Is(common::ErrDeadlineExceeded())) return grpc::StatusCode::DEADLINE_EXCEEDED;
  if (err.Is(common::ErrCanceled())) return grpc::StatusCode::CANCELLED;
  return grpc::StatusCode::UNKNOWN;
}

std::string_view CodeText(grpc::StatusCode code) {
  static constexpr std::string_view kTexts[] = {"0", "1",  "2",  "3",  "4",  "5",  "6",  "7", "8",
                                                "9", "10", "11", "12", "13", "14", "15", "16"};
  int i = static_cast<int>(code);
  return i >= 0 && i <= 16 ? kTexts[i] : kTexts[2];
}

}  // namespace envelope
