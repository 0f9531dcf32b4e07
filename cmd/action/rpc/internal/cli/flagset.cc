#include "cmd/action/rpc/internal/cli/flagset.h"

namespace cli {

ParseOutcome ParseFlags(const std::vector<std::string>& args,
                        const std::map<std::string, std::string*>& flags, std::size_t* next) {
  std::size_t& i = *next;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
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
    auto flag = flags.find(name);
    if (flag == flags.end()) {
      if (name == "h" || name == "help") return {ParseOutcome::kHelp, ""};
      return {ParseOutcome::kError, "flag provided but not defined: -" + name};
    }
    if (!has_value) {
      if (i + 1 >= args.size()) return {ParseOutcome::kError, "flag needs an argument: -" + name};
      value = args[++i];
    }
    *flag->second = value;
  }
  return {};
}

}  // namespace cli
