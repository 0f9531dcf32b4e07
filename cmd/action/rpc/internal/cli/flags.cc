#include "cmd/action/rpc/internal/cli/flags.h"

namespace cli {

std::string Usage(const std::string& program) {
  Options defaults;
  return "Usage of " + program + ":\n  -f string\n    \tthe config file (default \"" +
         defaults.config_file + "\")\n";
}

ParseOutcome Parse(const std::vector<std::string>& args, Options* out) {
  std::size_t next = 0;
  return ParseFlags(args, {{"f", &out->config_file}}, &next);
}

}  // namespace cli
