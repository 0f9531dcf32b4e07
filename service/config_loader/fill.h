// Fills a described record from the generic tree of a file, key by key in
// declaration order, depth first: keys are matched without regard to letter
// case, absent keys take their default or empty value or refuse the file, and
// present values are checked (range, allowed values, kind, width) and stored.
// The error's text is the refusal reason; nothing else is reported.
#pragma once

#include <string>

#include "common/err/error.h"
#include "service/config_loader/schema.h"
#include "service/config_loader/value.h"

namespace config_loader {

// `mapping` is the file's top level (a mapping); `object` the record to fill.
common::Error Fill(const Group& group, const Value& mapping, void* object);

}  // namespace config_loader
