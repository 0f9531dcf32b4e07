/*
 * Replaces accept4 for the process and absorbs descriptor exhaustion on non-blocking sockets. The
 * replacement calls the next accept4 through RealAccept4; on EMFILE or ENFILE it has
 * TurnAwayWaiting drain the queue, Report count and log the result, and then answers EAGAIN. The
 * spare descriptor is shared by all threads under spare_mu, while the counters are atomics.
 */
#include "service/envelope/accept_guard.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

common::Mutex spare_mu;
int spare_fd ABSL_GUARDED_BY(spare_mu) = -1;
std::atomic<uint64_t> turned_away{0};
std::atomic<int64_t> last_report_ms{0};

constexpr int64_t kReportEveryMs = 10'000;

// The next accept4 after the program's own: the C library's (or a sanitizer's).
int RealAccept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
  // Looked up with RTLD_NEXT because a plain call to accept4 would come back to the definition
  // below. The static is initialised once, even with several threads calling.
  static const Accept4 real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, addr, len, flags);
}

void OpenSpareLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(spare_mu) {
  if (spare_fd < 0) spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Accepts and closes the connections waiting on `listener`, each through the
// spare descriptor, until the queue is empty or no descriptor can be had.
uint64_t TurnAwayWaiting(int listener) {
  common::MutexLock lock(&spare_mu);
  uint64_t n = 0;
  OpenSpareLocked();
  while (spare_fd >= 0) {
    // Closing the spare frees one slot for the accept. Another thread may take that slot first;
    // the accept or the reopening then fails and the loop ends, and the next call tries to open
    // the spare again.
    close(spare_fd);
    int conn = RealAccept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      close(conn);
      ++n;
    }
    spare_fd = -1;
    OpenSpareLocked();
    if (conn < 0) break;
  }
  return n;
}

void Report(uint64_t n) {
  uint64_t total = turned_away.fetch_add(n) + n;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  int64_t last = last_report_ms.load();
  // At most one line per 10 seconds: of threads arriving together, only the one whose exchange
  // succeeds logs.
  if (now - last < kReportEveryMs || !last_report_ms.compare_exchange_strong(last, now)) return;
  logging::Errorf("no file descriptor free for new connections: {} turned away so far", total);
}

}  // namespace

void ReserveSpareDescriptor() {
  common::MutexLock lock(&spare_mu);
  OpenSpareLocked();
}

}  // namespace envelope

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  int conn = envelope::RealAccept4(fd, addr, len, flags);
  if (conn >= 0 || (errno != EMFILE && errno != ENFILE)) return conn;
  // Kept because fcntl may overwrite errno, and the caller must see the accept's own error.
  int err = errno;
  int fl = fcntl(fd, F_GETFL);
  // On a blocking socket the draining loop would wait in accept once the queue was empty, holding
  // spare_mu.
  if (fl < 0 || (fl & O_NONBLOCK) == 0) {
    errno = err;
    return -1;
  }
  envelope::Report(envelope::TurnAwayWaiting(fd));
  // Set last, since the closing, opening and logging before it can change errno.
  errno = EAGAIN;
  return -1;
}
