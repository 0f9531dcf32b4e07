// Settings of the process-wide log system (the `Log` group of the configuration).
#pragma once

#include <cstdint>
#include <string>

namespace logging {

struct LogConf {
  std::string ServiceName;
  std::string Mode = "console";   // console | file | volume
  std::string Encoding = "json";  // json | plain
  std::string TimeFormat;         // reference-moment layout, empty = default
  std::string Path = "logs";
  std::string Level = "info";  // debug | info | error | severe
  uint32_t MaxContentLength = 0;
  bool Compress = false;
  bool Stat = true;
  int64_t KeepDays = 0;
  int64_t StackCooldownMillis = 100;
  int64_t MaxBackups = 0;
  int64_t MaxSize = 0;             // MiB
  std::string Rotation = "daily";  // daily | size
};

}  // namespace logging
