// Message transport for the router: size limits, decoding a received buffer
// into a message (with the decoder's description on failure) and encoding a
// message to send. The errors are the texts a peer is shown.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

#include <cstddef>
#include <cstdint>

#include "common/err/error.h"

namespace envelope {

// Largest request message accepted (4 MiB; exactly this size is accepted).
constexpr size_t kMaxReceiveMessageSize = 4194304;
// Largest message sent.
constexpr size_t kMaxSendMessageSize = 2147483647;

// None when `size` fits, else RESOURCE_EXHAUSTED "grpc: received message
// larger than max (%d vs. %d)". The library has already decompressed a
// compressed request and does not say whether it was, so the size is always
// the decoded one.
common::Error CheckReceivedSize(size_t size);

// Decodes `buffer` into *m. On failure the error's text is the decoder's
// description ("proto: cannot parse invalid wire-format data", "string field
// contains invalid UTF-8"); callers put it after their own prefix.
common::Error Decode(const grpc::ByteBuffer& buffer, google::protobuf::Message* m);

// Encodes `m` into *out, or fails with INTERNAL "grpc: error while marshaling:
// ..." (a text field that is not UTF-8) or RESOURCE_EXHAUSTED "grpc: trying to
// send message larger than max (%d vs. %d)".
common::Error Encode(const google::protobuf::Message& m, grpc::ByteBuffer* out);

}  // namespace envelope
