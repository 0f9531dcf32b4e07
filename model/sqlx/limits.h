// The limits of one store's MySQL handle: its pool of connections, the
// attempt that opens the pool, and the bulkhead of its statements. Plain
// values, copied into the handle at construction.
#pragma once

#include <chrono>

namespace sqlx {

// Statements of one store under way at once, sized from where the operations
// run. With the call time-out on, each runs on a task of the time-out's pool
// (512 at most): a database that stops answering holds at most 64 of those
// tasks, as many as the pool's open connections (kMaxStatementsInFlight).
// With the time-out off (Timeout 0) they run on the server's workers (8 per
// core, at least 16): it holds at most 12 of them (kMaxStatementsOnWorkers). A
// further statement is refused at once with UNAVAILABLE
// "database busy: N statements already under way", N the bulkhead's size.
inline constexpr int kMaxStatementsInFlight = 64;
inline constexpr int kMaxStatementsOnWorkers = 12;
// Limits of the attempt that opens the pool: connecting (up to the server's
// greeting and the login) and the check that follows. A data source
// `timeout` replaces the connect limit.
inline constexpr std::chrono::seconds kOpenConnectTimeout{5};
inline constexpr std::chrono::seconds kOpenPingTimeout{5};

struct PoolLimits {
  int max_open = 64;
  int max_idle = 64;
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(1);
  int max_statements_in_flight = kMaxStatementsInFlight;
  std::chrono::milliseconds open_connect_timeout = kOpenConnectTimeout;
  std::chrono::milliseconds open_ping_timeout = kOpenPingTimeout;
};

}  // namespace sqlx
