// The command line: one single-dash option, -f, parsed by the conventional
// rules (-f x, -f=x, --f, stop at the first non-option, -h / -help).
#pragma once

#include <string>
#include <vector>

#include "cmd/action/rpc/internal/cli/flagset.h"

namespace cli {

struct Options {
  std::string config_file = "etc/action.yaml";
};

ParseOutcome Parse(const std::vector<std::string>& args, Options* out);
// "Usage of <program>:\n  -f string\n    \tthe config file (default \"etc/action.yaml\")\n"
std::string Usage(const std::string& program);

}  // namespace cli
