#include "service/logging/console_writer.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "service/logging/test_hooks.h"

namespace logging {

namespace {

// One console stream. A record goes out in one write(2). Regular files,
// terminals and other character devices keep each write whole against the
// writes of other threads, so no lock is taken for them. A pipe keeps writes
// of up to PIPE_BUF bytes whole, but a longer one can be split by any other
// write: short records take the stream's lock shared, long ones exclusive
// (writers first, so a long record is never starved). Anything else (a
// socket) is written under the exclusive lock.
class Stream {
 public:
  explicit Stream(int default_fd) : default_fd_(default_fd), fd_(default_fd) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return fd_.load(std::memory_order_acquire); }

  void Redirect(int fd) {
    fd = fd < 0 ? default_fd_ : fd;
    kind_.store(Classify(fd), std::memory_order_release);
    fd_.store(fd, std::memory_order_release);
  }

  void Write(std::string_view record) {
    const int fd = this->fd();
    const Kind kind = KindOf(fd);
    if (kind == kWholeWrites) {
      WriteAll(fd, record);
    } else if (kind == kPipe && record.size() <= PIPE_BUF) {
      pthread_rwlock_rdlock(&lock_);
      WriteAll(fd, record);
      pthread_rwlock_unlock(&lock_);
    } else {
      pthread_rwlock_wrlock(&lock_);
      WriteAll(fd, record);
      pthread_rwlock_unlock(&lock_);
    }
  }

 private:
  enum Kind : int { kUnknown, kWholeWrites, kPipe, kOther };

  // Decided once per descriptor (again at a redirection).
  Kind KindOf(int fd) {
    auto kind = static_cast<Kind>(kind_.load(std::memory_order_acquire));
    if (kind == kUnknown) {
      kind = Classify(fd);
      kind_.store(kind, std::memory_order_release);
    }
    return kind;
  }

  static Kind Classify(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return kOther;
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return kWholeWrites;
    if (S_ISFIFO(st.st_mode)) return kPipe;
    return kOther;
  }

  const int default_fd_;
  std::atomic<int> fd_;
  std::atomic<int> kind_{kUnknown};
  pthread_rwlock_t lock_;
};

// Shared by every console writer, so that a writer replaced at close cannot
// interleave with its successor.
// Built at first use, so records written while other statics are set up
// find them ready.
Stream& Out() {
  static Stream* s = new Stream(STDOUT_FILENO);
  return *s;
}
Stream& Err() {
  static Stream* s = new Stream(STDERR_FILENO);
  return *s;
}

}  // namespace

int ConsoleErrFd() { return Err().fd(); }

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

void ConsoleWriter::Write(Level level, std::string_view line) {
  (ToStderr(level) ? Err() : Out()).Write(line);
}

namespace testhooks {
void SetConsoleFds(int out_fd, int err_fd) {
  Out().Redirect(out_fd);
  Err().Redirect(err_fd);
}
}  // namespace testhooks

}  // namespace logging
