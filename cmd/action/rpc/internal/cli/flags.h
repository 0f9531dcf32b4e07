// The command line: one single-dash option, -f, parsed by the conventional
// rules (-f x, -f=x, --f, stop at the first non-option, -h / -help).
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
  std::string config_file = "etc/action.yaml";
};

struct ParseOutcome {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  std::string message;  // the error line, without the usage text
};

ParseOutcome Parse(const std::vector<std::string>& args, Options* out);
// "Usage of <program>:\n  -f string\n    \tthe config file (default \"etc/action.yaml\")\n"
std::string Usage(const std::string& program);

}  // namespace cli
