// The bounds of what is read from one log service reply: its body
// (kMaxReplyBytes), the values decoded from it and the rows taken from it.
#pragma once

#include <cstddef>

#include "cmd/action/rpc/internal/logic/httpclient.h"

namespace logic {

// Rows of a log service reply that are decoded (the query by IP); a reply with
// more fails the call with RESOURCE_EXHAUSTED.
inline constexpr std::size_t kMaxReplyRows = 100000;

// The values (each scalar, array and object) decoded from one reply, so that
// its tree stays within a small multiple of the body cap: a value costs the
// tree 56 bytes, 128 as an object member, so one value per 16 bytes of the
// body cap keeps the tree within 8 times that cap. A reply at the row cap
// still decodes with rows of four members. Decoding a reply with more stops
// at the first value past the budget (DecodeJson).
inline constexpr std::size_t kReplyBytesPerValue = 16;
inline constexpr std::size_t kMaxReplyValues = kMaxReplyBytes / kReplyBytesPerValue;
static_assert(kMaxReplyValues >= kMaxReplyRows * 5 + 16);

}  // namespace logic
