// Drives one call of the MariaDB non-blocking API to its end under a call
// context: the socket is polled in short slices, so the context's deadline
// ends the wait on time and a cancellation is seen within a slice; or, when a
// watchdog watches the socket (watchdog.h), without a time limit.
#pragma once

#include <mysql.h>

#include "common/context/context.h"

namespace sqlx {

// Waits for what `status` (MYSQL_WAIT_* bits) asks for and returns the ready
// bits, or 0 with `*err` set to the context's error when the context ends first.
// `watched`: a watchdog ends the wait, so it needs no time limit of its own.
int WaitForMysql(MYSQL* m, const common::Context& ctx, int status, bool watched,
                 common::Error* err);

// Calls `start()` and then `cont(ready)` until the call has finished. When
// the context ends first, returns its error and leaves the call unfinished: the
// connection must then be closed, never used again.
template <typename Start, typename Cont>
common::Error DriveMysql(MYSQL* m, const common::Context& ctx, bool watched, Start&& start,
                         Cont&& cont) {
  int status = start();
  while (status != 0) {
    common::Error err;
    int ready = WaitForMysql(m, ctx, status, watched, &err);
    if (err) return err;
    status = cont(ready);
  }
  return {};
}

}  // namespace sqlx
