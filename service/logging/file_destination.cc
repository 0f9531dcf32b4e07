/*
 * Works out the log directory from the configuration, opens five rotating files in it and sends
 * each finished line to one of them by its level. Open creates the directory before the files and
 * gives each file a rotation rule of its own. Write and Close use the five pointers without a
 * check, which holds because Open hands out a destination only after all of them are set.
 */
#include "service/logging/file_destination.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "service/logging/host.h"

namespace logging {

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

common::Error MakeDirs(const std::string& dir) {
  for (size_t pos = 0; pos != std::string::npos;) {
    // Searching from pos + 1 skips a leading slash: /var/log makes /var, then, when no slash is
    // left, the whole path. An empty `dir` creates nothing and fails at the stat below.
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (part.empty()) continue;
    // EEXIST counts as success because parents usually exist, but it is also what a plain file of
    // that name gives; the directory check after the loop catches that case.
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return common::Error::New("mkdir " + part + ": " + std::strerror(errno));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    return common::Error::New("stat " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return common::Error::New("mkdir " + dir + ": not a directory");
  return {};
}

common::Result<std::unique_ptr<LogFile>> OpenFile(const LogConf& c, const std::string& dir,
                                                  const char* name) {
  std::string path = Join(dir, name);
  std::shared_ptr<RotationRule> rule;
  // Values other than "size", the empty one included, mean daily rotation, which ignores
  // MaxBackups and MaxSize.
  if (c.Rotation == "size") {
    rule = NewSizeRule(path, c.KeepDays, c.MaxBackups, c.MaxSize, c.Compress);
  } else {
    rule = NewDailyRule(path, c.KeepDays, c.Compress);
  }
  return LogFile::Open(std::move(path), std::move(rule), c.Compress);
}

}  // namespace

common::Result<std::string> LogDirectory(const LogConf& conf) {
  if (conf.Path.empty()) return common::Error::New("log path must be set");
  // In volume mode, path /logs, service api and host h1 give /logs/api/h1, so hosts that share a
  // volume write to separate directories.
  if (conf.Mode != "volume") return conf.Path;
  if (conf.ServiceName.empty()) return common::Error::New("log service name must be set");
  return Join(Join(conf.Path, conf.ServiceName), HostName());
}

common::Result<std::unique_ptr<FileDestination>> FileDestination::Open(const LogConf& conf,
                                                                       const std::string& dir) {
  if (common::Error err = MakeDirs(dir)) return err;
  std::unique_ptr<FileDestination> d(new FileDestination);
  struct Slot {
    std::unique_ptr<LogFile>* file;
    const char* name;
  };
  for (Slot s : {Slot{&d->access_, "access.log"}, Slot{&d->error_, "error.log"},
                 Slot{&d->severe_, "severe.log"}, Slot{&d->slow_, "slow.log"},
                 Slot{&d->stat_, "stat.log"}}) {
    auto opened = OpenFile(conf, dir, s.name);
    if (!opened.ok()) return opened.error();  // files opened so far close with `d`
    *s.file = std::move(*opened);
  }
  return d;
}

void FileDestination::Write(Level level, std::string_view line) {
  LogFile* file = nullptr;
  // There are fewer files than levels: debug shares the access file with info, while stack and
  // alert records go to the error file.
  switch (level) {
    case Level::kDebug:
    case Level::kInfo:
      file = access_.get();
      break;
    case Level::kStat:
      file = stat_.get();
      break;
    case Level::kSlow:
      file = slow_.get();
      break;
    case Level::kSevere:
      file = severe_.get();
      break;
    case Level::kError:
    case Level::kStack:
    case Level::kAlert:
      file = error_.get();
      break;
  }
  (void)file->Write(line);  // a failure has already gone to the fallback output
}

common::Error FileDestination::Close() {
  // Every file is drained and closed even after a failure: a later file may
  // hold the last records of the process (the fatal record before an exit).
  common::Error first;
  for (LogFile* f : {access_.get(), error_.get(), severe_.get(), slow_.get(), stat_.get()}) {
    common::Error err = f->Close();
    // Later errors are dropped in favour of the first one.
    if (err && !first) first = err;
  }
  return first;
}

}  // namespace logging
