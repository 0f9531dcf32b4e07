#include "service/logging/console_writer.h"

#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "service/logging/settings.h"

namespace logging {

namespace {

// One console stream, on the descriptor the environment names. A record goes
// out in one write(2). Regular files, terminals and other character devices
// keep each write whole against the writes of other threads, so no lock is
// taken for them. A pipe keeps writes
// of up to PIPE_BUF bytes whole, but a longer one can be split by any other
// write: short records take the stream's lock shared, long ones exclusive
// (writers first, so a long record is never starved). Anything else (a
// socket) is written under the exclusive lock.
class Stream {
 public:
  explicit Stream(int Environment::*fd) : fd_of_(fd) {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const { return CurrentSettings().env.*fd_of_; }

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
  enum Kind : int { kWholeWrites, kPipe, kOther };

  // Decided once per descriptor (again when the environment names another).
  Kind KindOf(int fd) {
    const int64_t known = known_.load(std::memory_order_acquire);
    if (known >= 0 && known >> 8 == fd) return static_cast<Kind>(known & 0xff);
    const Kind kind = Classify(fd);
    known_.store(int64_t{fd} << 8 | kind, std::memory_order_release);
    return kind;
  }

  static Kind Classify(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return kOther;
    if (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) return kWholeWrites;
    if (S_ISFIFO(st.st_mode)) return kPipe;
    return kOther;
  }

  int Environment::*const fd_of_;
  std::atomic<int64_t> known_{-1};  // the descriptor last classified << 8 | its kind
  pthread_rwlock_t lock_;
};

// Shared by every console writer, so that a writer replaced at close cannot
// interleave with its successor.
// Built at first use, so records written while other statics are set up
// find them ready.
Stream& Out() {
  static Stream* s = new Stream(&Environment::out_fd);
  return *s;
}
Stream& Err() {
  static Stream* s = new Stream(&Environment::err_fd);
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

}  // namespace logging
