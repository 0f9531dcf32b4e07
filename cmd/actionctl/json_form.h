// Messages of the action protocol as JSON, by protobuf's JSON mapping with the
// field names of api/proto/action.proto (which are also their JSON names).
// Stateless; safe from any thread.
#pragma once

#include <google/protobuf/message.h>

#include <string>

#include "common/err/error.h"

namespace actionctl {

// Reads `text` into *out; unknown fields and malformed JSON are refused with
// "invalid JSON for <message type>: <reason>".
common::Error FromJson(const std::string& text, google::protobuf::Message* out);

// `message` as indented JSON holding every field, defaults included, and a
// final line break.
std::string ToJson(const google::protobuf::Message& message);

}  // namespace actionctl
