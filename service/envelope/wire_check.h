// Checks of encoded and in-memory messages that the protobuf runtime does not
// report by itself: malformed wire data and text fields that are not UTF-8,
// each with a short description of what is wrong.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/err/error.h"

namespace envelope {

// "proto: cannot parse invalid wire-format data" and
// "string field contains invalid UTF-8" (compare with Is()).
const common::Error& ErrInvalidWireFormat();
const common::Error& ErrInvalidUtf8();

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool ValidUtf8(std::string_view s);

// Walks `size` bytes as an encoding of message type `type`: the structure
// must be sound and every proto3 text field of a known number (nested
// messages included) valid UTF-8. Unknown fields are only skipped.
common::Error CheckWire(const uint8_t* data, size_t size, const google::protobuf::Descriptor* type);

// True when every proto3 text field set in `m` (nested messages included) is valid UTF-8.
bool StringsValid(const google::protobuf::Message& m);

}  // namespace envelope
