// Single-dash command-line flags with string values, by the conventional rules:
// -name value, -name=value and --name alike; -h, -help and --help ask for help
// unless a flag of that name is defined; parsing stops at the first argument
// that is not a flag, and "--" ends the flags. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace cli {

struct ParseOutcome {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  std::string message;  // the error line, without the usage text
};

// Parses the flags of `args` from index *next on, storing each value through
// its entry in `flags` (name without dashes). On return *next is the index of
// the first argument after the flags (past a "--").
ParseOutcome ParseFlags(const std::vector<std::string>& args,
                        const std::map<std::string, std::string*>& flags, std::size_t* next);

}  // namespace cli
