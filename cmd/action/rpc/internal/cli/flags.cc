#include "cmd/action/rpc/internal/cli/flags.h"

namespace cli {

std::string Usage(const std::string& program) {
  Options defaults;
  return "Usage of " + program + ":\n  -f string\n    \tthe config file (default \"" +
         defaults.config_file + "\")\n";
}

ParseOutcome Parse(const std::vector<std::string>& args, Options* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {ParseOutcome::kError, "bad flag syntax: " + arg};
    }
    std::string value;
    bool has_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name != "f") {
      if (name == "h" || name == "help") return {ParseOutcome::kHelp, ""};
      return {ParseOutcome::kError, "flag provided but not defined: -" + name};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return {ParseOutcome::kError, "flag needs an argument: -" + name};
      value = args[++i];
    }
    out->config_file = value;
  }
  return {};
}

}  // namespace cli
