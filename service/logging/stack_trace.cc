// CurrentStack: the calling thread's stack, one frame per line, names demangled.
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>

#include "service/logging/logging.h"

namespace logging {

namespace {

// "module(mangled+0x1f) [0x4005d6]" -> "module(demangled+0x1f) [0x4005d6]".
std::string Demangle(const char* symbol) {
  std::string s = symbol;
  size_t open = s.find('(');
  // Searched from the parenthesis on, so a plus sign in the module path is not mistaken for the
  // offset.
  size_t plus = s.find('+', open == std::string::npos ? 0 : open);
  // "module(+0x1f)" has no name to demangle.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  char* name = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  // Names that are not mangled C++ fail here and stay as they were.
  if (status != 0 || name == nullptr) return s;
  std::string out = s.substr(0, open + 1) + name + s.substr(plus);
  std::free(name);
  return out;
}

}  // namespace

std::string CurrentStack() {
  // Deeper stacks are cut at 64 entries.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += "  ";
    out += symbols != nullptr ? Demangle(symbols[i]) : std::string("?");
    out += '\n';
  }
  // The strings share one block with the array, so a single free releases them.
  std::free(symbols);
  return out;
}

}  // namespace logging
