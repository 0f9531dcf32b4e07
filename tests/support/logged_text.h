// How a text appears inside a JSON string of the service's log files: the log
// system's own escaping (json_text.h) without the surrounding quotes.
#pragma once

#include <string>

#include "service/logging/json_text.h"

namespace testsupport {

inline std::string Logged(const std::string& text) {
  std::string quoted;
  logging::AppendJsonString(text, &quoted);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace testsupport
