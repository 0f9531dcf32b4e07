// A bounded pool of MariaDB connections for one data source. At most
// `max_open` connections exist at once and at most `max_idle` wait idle; a
// connection is retired once it is older than `max_lifetime`: when it is given
// back or taken, and, while it waits idle, by a thread of the pool that
// closes it at that age even when no statement comes. A caller that
// finds every connection busy waits until one comes back or its context ends;
// a caller whose context has ended gets no connection. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/context/context.h"
#include "common/sync/mutex.h"
#include "model/sqlx/connection.h"
#include "model/sqlx/dsn.h"
#include "model/sqlx/limits.h"

namespace sqlx {

class Pool {
 public:
  Pool(DsnConfig cfg, PoolLimits limits);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  using Clock = Connection::Clock;

  // A connection for one statement: an idle one that still looks alive, or a
  // new one while fewer than max_open exist, or the next one given back.
  // `now` is the current time, for callers that have just read the clock.
  common::Result<std::unique_ptr<Connection>> Acquire(const common::Context& ctx,
                                                      Clock::time_point now = Clock::now());
  // Gives a connection back at `now`. A broken or expired one is closed instead.
  void Release(std::unique_ptr<Connection> conn, Clock::time_point now = Clock::now());

  // Counts, for tests and diagnostics.
  int open_count() const;
  int idle_count() const;

 private:
  bool Expired(const Connection& c, Clock::time_point now) const;
  // Counts a handed-out connection as closed (its holder closes it) and
  // wakes a caller waiting for room.
  void CountClosed();
  // The retiring thread: closes idle connections as they reach max_lifetime.
  void RetireIdle() ABSL_LOCKS_EXCLUDED(mu_);

  const DsnConfig cfg_;
  const PoolLimits limits_;
  // Ends the statements of this pool's connections at their call's end;
  // declared first so that it outlives every connection.
  Watchdog watchdog_;
  mutable common::Mutex mu_;
  common::CondVar freed_;
  std::vector<std::unique_ptr<Connection>> idle_ ABSL_GUARDED_BY(mu_);  // most recently used last
  int open_ ABSL_GUARDED_BY(mu_) = 0;  // idle + handed out + being opened
  // The retiring thread sleeps until this time (max: until a connection goes
  // idle); a connection given back that expires sooner wakes it.
  common::CondVar retire_wake_;
  Clock::time_point retire_at_ ABSL_GUARDED_BY(mu_) = Clock::time_point::max();
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::thread retirer_;  // only with a max_lifetime
};

}  // namespace sqlx
