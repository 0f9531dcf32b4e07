// File and volume destinations: the five log files of one directory, each
// with its own queue and writer (access, error, severe, slow, stat).
#pragma once

#include <memory>
#include <string>

#include "service/logging/destination.h"
#include "service/logging/log_conf.h"
#include "service/logging/log_file.h"

namespace logging {

class FileDestination : public Destination {
 public:
  // Creates `dir` (mode 0755, with missing parents) and opens the five files.
  static common::Result<std::unique_ptr<FileDestination>> Open(const LogConf& conf,
                                                               const std::string& dir);

  void Write(Level level, std::string_view line) override;
  bool LimitsStacks() const override { return true; }
  // Drains and closes every file, in the order access, error, severe, slow,
  // stat; returns the first failure.
  common::Error Close() override;

 private:
  std::unique_ptr<LogFile> access_, error_, severe_, slow_, stat_;
};

// The directory of the log files: Path in file mode, Path/ServiceName/<host>
// in volume mode. Fails with "log path must be set" or "log service name must be set".
common::Result<std::string> LogDirectory(const LogConf& conf);

}  // namespace logging
