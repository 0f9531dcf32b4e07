// Runs a shell command for a test and returns what it printed (standard
// output and error together).
#pragma once

#include <cstdio>
#include <string>

namespace lifecycletest {

inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(("{ " + cmd + "\n} 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace lifecycletest
