/*
 * Builds time-stamped names for diagnostic files and creates such files for writing, refusing a
 * path that already exists.
 */
#include "service/registration/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace lifecycle {

std::string DumpPath(const std::string& program, const std::string& kind, const std::string& ext) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string base =
      program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The stamp takes ten digits and a terminating NUL.
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%m%d%H%M%S", &tm);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + base + "-" + std::to_string(::getpid()) + "-" + kind + "-" + stamp + ext;
}

common::Result<int> CreateExclusive(const std::string& path) {
  // O_EXCL makes an existing path an error, so two dumps with the same name cannot overwrite each
  // other.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return common::Error::New("open " + path + ": " + std::strerror(errno));
  }
  return fd;
}

}  // namespace lifecycle
