// A message as the per-call log line shows it: compact JSON keyed by the
// fields' wire names, fields holding their empty value left out (a present
// sub-message is kept, as {} when it is empty), 64-bit integers and enums as
// numbers, bytes as base64, and <, > and & in texts written as \u003c, \u003e
// and \u0026.
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "common/err/error.h"

namespace envelope {

// Appends the JSON text of `m`; fails for a value JSON cannot hold (NaN and
// infinities: "json: unsupported value: NaN").
common::Error AppendRequestJson(const google::protobuf::Message& m, std::string* out);

}  // namespace envelope
