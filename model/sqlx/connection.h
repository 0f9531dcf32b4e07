// One MariaDB connection, used only through the non-blocking API so that every
// network wait ends at the call's deadline or cancellation. Prepared statements
// are kept per connection, so a statement seen before costs one round trip.
// Not thread-safe: one statement at a time (the pool hands it to one caller).
#pragma once

#include <mysql.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/context/context.h"
#include "model/sqlx/dsn.h"
#include "model/sqlx/types.h"
#include "model/sqlx/watchdog.h"

namespace sqlx {

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects (and sets the collation when it is not the charset's default).
  static common::Result<std::unique_ptr<Connection>> Open(const DsnConfig& cfg,
                                                          const common::Context& ctx);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  common::Error Ping(const common::Context& ctx);
  // Runs a statement without rows and reports what it changed.
  common::Result<ExecResult> Exec(const common::Context& ctx, std::string_view query,
                                  std::span<const Arg> args);
  // Runs a query; its rows are read from the server one by one as Next()
  // asks for them (under the same context), so a reader that stops early
  // never holds the rest. Of the rows left unread when they are dropped a
  // few are read and thrown away; more break the connection (it is then
  // closed rather than reused). The rows must be dropped before the
  // connection runs anything else or goes back to the pool.
  common::Result<std::unique_ptr<Rows>> Query(const common::Context& ctx, std::string_view query,
                                              std::span<const Arg> args);

  // True after a network failure or an abandoned call: close, never reuse.
  bool broken() const { return broken_; }
  // A cheap check before reuse: an idle connection has nothing to read, so
  // readable data or a hang-up means the server has closed it.
  bool IdleAlive() const;
  Clock::time_point created() const { return created_; }
  // The watchdog that ends this connection's statements at their call's end
  // (without one, each wait has its own time limit). Must outlive the connection.
  void set_watchdog(Watchdog* w) { watchdog_ = w; }

 private:
  struct Prepared;
  struct PreparedDeleter {
    void operator()(Prepared* p) const;
  };
  using PreparedPtr = std::unique_ptr<Prepared, PreparedDeleter>;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  friend class StmtRows;

  explicit Connection(MYSQL* m);
  common::Result<Prepared*> Prepare(const common::Context& ctx, std::string_view query,
                                    bool watched);
  // PrepareBindExecute under the watchdog, when there is one: the watchdog
  // ends its waits at the call's end, and the connection is then broken.
  common::Result<Prepared*> ExecuteWatched(const common::Context& ctx, std::string_view query,
                                           std::span<const Arg> args, bool store_result);
  // Prepares the statement when it is new, binds the arguments and executes
  // it; with `store_result` a result is read whole into client memory.
  // Nothing is sent for a call whose context has ended.
  common::Result<Prepared*> PrepareBindExecute(const common::Context& ctx, std::string_view query,
                                               std::span<const Arg> args, bool watched,
                                               bool store_result);
  // The error of the last call on `stmt` (or on the connection when null); a
  // client-side failure marks the connection broken.
  common::Error LastError(MYSQL_STMT* stmt);
  // Marks the connection broken after its context ended mid-call; returns ctx_err.
  common::Error Abandoned(const common::Error& ctx_err);
  // Marks it broken and shuts its socket down, so nothing more is read from it.
  void Break();

  MYSQL* mysql_;
  Watchdog* watchdog_ = nullptr;
  Clock::time_point created_;
  bool broken_ = false;
  std::unordered_map<std::string, PreparedPtr, TextHash, std::equal_to<>> stmts_;
  // The statement run last: its text (the key in stmts_) and its entry.
  std::string_view last_query_;
  Prepared* last_ = nullptr;
};

}  // namespace sqlx
