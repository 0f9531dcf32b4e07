// Loads one configuration file into a described record. The format follows the
// extension (.json, .toml, .yaml or .yml in any letter case); YAML and TOML are
// turned into JSON text first, so all three meet in one JSON reading. On
// refusal the error's text is the reason: the system's message for a file that
// cannot be read, "unrecognized file type: <path>", the format's syntax
// message, "string: `<json>`, error: `<reason>`" when the JSON text is not an
// object (secrets in the echoed text hidden), or the loader's rule that broke.
#pragma once

#include <string>

#include "common/err/error.h"
#include "service/config_loader/schema.h"

namespace config_loader {

common::Error LoadFile(const std::string& path, const Group& group, void* object);

template <typename S>
common::Error Load(const std::string& path, const GroupOf<S>& description, S* out) {
  return LoadFile(path, description.group(), out);
}

}  // namespace config_loader
