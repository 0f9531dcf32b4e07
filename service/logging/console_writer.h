// Console destination: standard output or standard error by kind, each
// stream written one whole record per write, never interleaved with records
// of other threads.
#pragma once

#include <string>
#include <string_view>

#include "service/logging/destination.h"

namespace logging {

class ConsoleWriter : public Destination {
 public:
  void Write(Level level, std::string_view line) override;
  bool LimitsStacks() const override { return false; }
  common::Error Close() override { return {}; }
};

// The descriptor error console records go to (the environment's, normally 2).
int ConsoleErrFd();
// Writes all of `data` to `fd`, retrying short writes; false with errno set on failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace logging
