#include "service/registration/profiling.h"

namespace lifecycle {

void ToggleProfiling(const std::string&) {}

}  // namespace lifecycle
