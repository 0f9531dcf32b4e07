/*
 * Turns a handler's outcome into the status sent to the peer, cutting error texts to the size
 * limit on the way.
 */
#include "service/envelope/status.h"

#include "common/context/context.h"

namespace envelope {

std::string FitForPeer(std::string message) {
  size_t encoded = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    // Counts the encoded size, while the cut is made in raw bytes. With 4093 plain letters and
    // then a two-byte character, its first byte reaches 4096 and still fits, its second reaches
    // 4099; the index steps back from 4094 to 4093 and the whole character goes.
    encoded += (c >= 0x20 && c <= 0x7e && c != '%') ? 1 : 3;
    if (encoded > kMaxPeerMessageBytes) {
      while (i > 0 && (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80) --i;
      message.resize(i);
      break;
    }
  }
  return message;
}

namespace {

grpc::Status Answer(grpc::StatusCode code, const std::string& text) {
  return grpc::Status(code, FitForPeer(text));
}

}  // namespace

grpc::Status ToStatus(const common::Error& err, bool has_response) {
  if (!err) {
    if (has_response) return grpc::Status::OK;
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error while marshaling: proto: Marshal called with nil");
  }
  // A carried status code is looked at first, so it wins over the deadline and cancellation checks
  // below.
  if (std::optional<grpc::StatusCode> code = err.status_code()) {
    // An error cannot end a call successfully: a status that claims OK is
    // reported as what it is, an error.
    if (*code == grpc::StatusCode::OK) return Answer(grpc::StatusCode::UNKNOWN, err.text());
    return Answer(*code, err.text());
  }
  if (err.Is(common::ErrDeadlineExceeded())) {
    return Answer(grpc::StatusCode::DEADLINE_EXCEEDED, err.text());
  }
  if (err.Is(common::ErrCanceled())) return Answer(grpc::StatusCode::CANCELLED, err.text());
  return Answer(grpc::StatusCode::UNKNOWN, err.text());
}

}  // namespace envelope
