#include "service/envelope/codec.h"

#include <fmt/format.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include "service/envelope/wire_check.h"

namespace envelope {

common::Error CheckReceivedSize(size_t size) {
  if (size <= kMaxReceiveMessageSize) return {};
  return common::Error::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                               fmt::format("grpc: received message larger than max ({} vs. {})",
                                           size, kMaxReceiveMessageSize));
}

common::Error Decode(const grpc::ByteBuffer& buffer, google::protobuf::Message* m) {
  grpc::Slice slice;
  if (!buffer.TrySingleSlice(&slice).ok() && !buffer.DumpToSingleSlice(&slice).ok()) {
    slice = grpc::Slice();  // an empty buffer has no slice at all
  }
  if (common::Error err = CheckWire(slice.begin(), slice.size(), m->GetDescriptor())) return err;
  // The walk above has accepted everything the parser checks, so this cannot
  // fail in practice; keep the same description if it does.
  if (!m->ParseFromArray(slice.begin(), static_cast<int>(slice.size()))) {
    return ErrInvalidWireFormat();
  }
  return {};
}

common::Error Encode(const google::protobuf::Message& m, grpc::ByteBuffer* out) {
  size_t size = m.ByteSizeLong();
  if (size > kMaxSendMessageSize) {
    return common::Error::Status(
        grpc::StatusCode::RESOURCE_EXHAUSTED,
        fmt::format("grpc: trying to send message larger than max ({} vs. {})", size,
                    kMaxSendMessageSize));
  }
  if (!StringsValid(m)) {
    return common::Error::Status(grpc::StatusCode::INTERNAL,
                                 "grpc: error while marshaling: " + ErrInvalidUtf8().text());
  }
  // One slice of the exact size (at most kMaxSendMessageSize), written in place.
  grpc::Slice slice(size);
  uint8_t* start = const_cast<uint8_t*>(slice.begin());
  if (m.SerializeWithCachedSizesToArray(start) != start + size) {
    return common::Error::Status(grpc::StatusCode::INTERNAL,
                                 "grpc: error while marshaling: Failed to serialize message");
  }
  grpc::ByteBuffer buffer(&slice, 1);
  out->Swap(&buffer);
  return {};
}

}  // namespace envelope
