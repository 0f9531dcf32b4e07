// Placeholder until the loader lands.
#include "cmd/action/rpc/internal/config/config.h"

namespace config {

common::Error Load(const std::string&, Config*) { return common::Error::New("loader not built"); }

}  // namespace config
