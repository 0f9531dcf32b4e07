// Settings of the process-wide log system (the `Log` group of the
// configuration). The group is always read, so a default-constructed LogConf
// holds the defaults of the file: LogKeys takes them from it.
#pragma once

#include <cstdint>
#include <string>

#include "service/config_loader/schema.h"

namespace logging {

struct LogConf {
  // The service's folder in volume mode; empty: the server's Name.
  std::string ServiceName;
  std::string Mode = "console";   // console | file | volume
  std::string Encoding = "json";  // json | plain
  std::string TimeFormat;         // reference-moment layout, empty = default
  std::string Path = "logs";      // folder of the log files
  std::string Level = "info";     // debug | info | error | severe
  // A text content longer than this many bytes is cut; 0: never.
  uint32_t MaxContentLength = 0;
  bool Compress = false;  // gzip the backups
  bool Stat = true;       // write the stat records
  // Daily rotation: backups older than this many days are removed; 0: none.
  int64_t KeepDays = 0;
  // File modes: the least time between two stack records, in milliseconds.
  int64_t StackCooldownMillis = 100;
  // Size rotation: backups kept; 0: all.
  int64_t MaxBackups = 0;
  int64_t MaxSize = 0;             // MiB
  std::string Rotation = "daily";  // daily | size
};

// The keys of the group, in the file's order.
config_loader::GroupOf<LogConf> LogKeys();

}  // namespace logging
