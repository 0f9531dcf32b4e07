// The `Middlewares.StatConf` settings of the statistics link. Left out of the
// file (a default-constructed StatConfConf), only the fixed slow-call limit
// applies; a group that is present takes the defaults of StatConfKeys.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "service/config_loader/schema.h"

namespace envelope {

struct StatConfConf {
  // Calls whose content is not logged are slow after this, when positive.
  std::chrono::nanoseconds SlowThreshold{0};
  // Full method names whose request content is not logged.
  std::vector<std::string> IgnoreContentMethods;
};

// The keys of the group, in the file's order.
config_loader::GroupOf<StatConfConf> StatConfKeys();

}  // namespace envelope
