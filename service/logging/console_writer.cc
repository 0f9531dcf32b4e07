#include "service/logging/console_writer.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "service/logging/test_hooks.h"

namespace logging {

namespace {
std::atomic<int> g_out_fd{STDOUT_FILENO};
std::atomic<int> g_err_fd{STDERR_FILENO};
// Shared by every console writer, so that a writer replaced at close cannot
// interleave with its successor.
std::mutex g_out_mu;
std::mutex g_err_mu;
}  // namespace

int ConsoleOutFd() { return g_out_fd.load(std::memory_order_acquire); }
int ConsoleErrFd() { return g_err_fd.load(std::memory_order_acquire); }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ConsoleWriter::Write(Level level, std::string* line) {
  if (ToStderr(level)) {
    std::lock_guard<std::mutex> lock(g_err_mu);
    WriteAll(ConsoleErrFd(), *line);
  } else {
    std::lock_guard<std::mutex> lock(g_out_mu);
    WriteAll(ConsoleOutFd(), *line);
  }
}

namespace testhooks {
void SetConsoleFds(int out_fd, int err_fd) {
  g_out_fd.store(out_fd < 0 ? STDOUT_FILENO : out_fd, std::memory_order_release);
  g_err_fd.store(err_fd < 0 ? STDERR_FILENO : err_fd, std::memory_order_release);
}
}  // namespace testhooks

}  // namespace logging
