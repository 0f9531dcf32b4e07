#include "service/envelope/status.h"

#include "common/context/context.h"

namespace envelope {

grpc::Status ToStatus(const common::Error& err, bool has_response) {
  if (!err) {
    if (has_response) return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error while marshaling: proto: Marshal called with nil");
  }
  if (std::optional<grpc::StatusCode> code = err.status_code()) {
    // An error cannot end a call successfully: a status that claims OK is
    // reported as what it is, an error.
    if (*code == grpc::StatusCode::OK) return grpc::Status(grpc::StatusCode::UNKNOWN, err.text());
    return grpc::Status(*code, err.text());
  }
  if (err.Is(common::ErrDeadlineExceeded())) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, err.text());
  }
  if (err.Is(common::ErrCanceled())) return grpc::Status(grpc::StatusCode::CANCELLED, err.text());
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.text());
}

}  // namespace envelope
