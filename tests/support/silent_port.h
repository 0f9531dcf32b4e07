// A loopback TCP port that accepts connections (the kernel completes them in
// its backlog) and never accepts, greets or answers them: a hung server, for
// time-limit tests. Closing it resets the connections still waiting.
#pragma once

#include <unistd.h>

#include <string>

#include "tests/support/loopback_server.h"

namespace testsupport {

class SilentPort {
 public:
  SilentPort() : fd_(ListenOnLoopback(&port_, 1024)) {}
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  const int fd_;
};

}  // namespace testsupport
