// YAML 1.1 text to the generic tree, normalised for the JSON reading: plain
// scalars resolve as YAML 1.1 does (y/yes/on... are booleans, ~ and null are
// null, 0x1F and 1_000 are integers), a null becomes the empty text, a number
// becomes its plain decimal text (1e3 gives 1000, 1.0 gives 1), mapping keys
// become text, anchors and aliases are followed and the merge key "<<" is
// honoured (explicit keys win, then earlier merged mappings). A quoted scalar
// is always text. An empty document is an empty mapping.
#pragma once

#include <string_view>

#include "common/err/error.h"
#include "service/config_loader/value.h"

namespace config_loader {

common::Error ReadYaml(std::string_view text, Value* out);

}  // namespace config_loader
