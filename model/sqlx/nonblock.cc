#include "model/sqlx/nonblock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sqlx {

namespace {
// How often a wait looks at the context when the socket stays quiet.
constexpr std::chrono::milliseconds kSlice{20};
}  // namespace

int WaitForMysql(MYSQL* m, const common::Context& ctx, int status, bool watched,
                 common::Error* err) {
  using Clock = common::Context::Clock;
  pollfd pfd{};
  pfd.fd = mysql_get_socket(m);
  if (status & MYSQL_WAIT_READ) pfd.events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) pfd.events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) pfd.events |= POLLPRI;
  Clock::time_point lib_deadline = Clock::time_point::max();
  if (status & MYSQL_WAIT_TIMEOUT) {
    lib_deadline = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
  }
  for (;;) {
    // The context's checks, with the one clock reading the wait needs anyway.
    Clock::time_point now = Clock::now();
    const bool cancelled = ctx.cancelled();
    if (cancelled || now >= ctx.deadline()) {
      *err = cancelled ? common::ErrCanceled() : common::ErrDeadlineExceeded();
      return 0;
    }
    if (now >= lib_deadline) return MYSQL_WAIT_TIMEOUT;
    int timeout = -1;
    if (!watched || lib_deadline != Clock::time_point::max()) {
      Clock::time_point until = std::min({now + kSlice, ctx.deadline(), lib_deadline});
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      timeout = static_cast<int>(std::max<int64_t>(wait.count(), 0));
    }
    int n = poll(&pfd, 1, timeout);
    if (n > 0) {
      int ready = 0;
      if (pfd.revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
      if (pfd.revents & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
      if (pfd.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
      // Hand back only what was asked for; a hang-up wakes every waiting side.
      ready &= status;
      if (ready == 0) ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
      return ready;
    }
    if (n < 0 && errno != EINTR) {
      // The socket cannot be polled: let the library run into the failure.
      return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
    }
  }
}

}  // namespace sqlx
