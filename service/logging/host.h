// The machine's host name, or, when it cannot be read, a stand-in of 16
// lowercase hexadecimal digits drawn once per process. Volume-mode log paths
// and alert reports use the same value.
#pragma once

#include <string>

namespace logging {

const std::string& HostName();

}  // namespace logging
