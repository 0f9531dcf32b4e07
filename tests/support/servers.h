// Addresses of the real servers started by scripts/test-servers, read from the
// environment. A test that needs a server it cannot find is skipped on a
// developer machine and fails under CI=true.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace testsupport

// Puts the value of environment variable `name` into `var`, or skips (fails under CI).
#define REQUIRE_SERVER_ENV(var, name)                                                    \
  std::string var = ::testsupport::Env(name);                                            \
  if (var.empty()) {                                                                     \
    if (::testsupport::UnderCi()) {                                                      \
      FAIL() << name << " is not set: run the tests through scripts/test-servers";       \
    } else {                                                                             \
      GTEST_SKIP() << name << " is not set: run the tests through scripts/test-servers"; \
    }                                                                                    \
  }
