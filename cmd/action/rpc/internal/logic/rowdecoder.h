// Decoding of the log service's rows into ActionModel messages. A row member
// fills the field whose name, with a leading capital (Id, SubjectId, ...,
// Data), equals the member's name exactly or else ignoring letter case; a
// text sets the field, null leaves it empty, anything else is an error. All
// errors are collected into one failure:
//   "<n> error(s) decoding:\n\n* <error>\n* <error>" (lines sorted).
// Past kMaxDecodeErrorsShown errors only the first ones in that order are
// listed, followed by "\n... and <m> more".
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include "api/proto/action.pb.h"
#include "cmd/action/rpc/internal/logic/jsonvalue.h"
#include "common/err/error.h"

namespace logic {

inline constexpr std::size_t kMaxDecodeErrorsShown = 20;

// Decodes rows[i] into (*entries)[i]; `entries` has at least rows.size()
// entries. A null row leaves its entry as it is.
common::Error DecodeRows(const JsonArray& rows,
                         google::protobuf::RepeatedPtrField<action::ActionModel>* entries);

}  // namespace logic
