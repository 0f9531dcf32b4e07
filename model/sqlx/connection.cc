/*
 * Runs prepared statements over one MariaDB client connection, driving the library's
 * start/continue calls so that a context can end them. Exec and Query both go through
 * ExecuteWatched, which finds or prepares the statement, binds the arguments as text and executes
 * it; Exec then reads the counters, while Query returns a StmtRows that fetches row by row. Cached
 * statements and their buffers are reused, so a StmtRows must be gone before the connection runs
 * its next statement. Once the exchange with the server can no longer be relied on, broken_ is set
 * and IdleAlive reports false.
 */
#include "model/sqlx/connection.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "model/sqlx/errors.h"
#include "model/sqlx/nonblock.h"

namespace sqlx {

namespace {
// Statements kept per connection; beyond it the cache starts over.
constexpr size_t kMaxStatements = 64;
// Rows read and dropped when a reader stops before the end of its result.
constexpr int kRowsDrainedAtClose = 16;

// Numbers in 2000-2999 and 5000-5999 come from the client library: 2026 does, while 1146 is the
// server's.
bool IsClientError(unsigned n) { return (n >= 2000 && n < 3000) || (n >= 5000 && n < 6000); }
}  // namespace

// One cached statement with its bindings. The entries of results hold the addresses of elements in
// buffers, lengths, nulls and truncated, so resizing one of those calls for binding again.
struct Connection::Prepared {
  MYSQL_STMT* stmt = nullptr;
  unsigned long param_count = 0;
  std::vector<MYSQL_BIND> params;
  // Result side, reused by every execution.
  std::vector<std::string> columns;
  std::vector<MYSQL_BIND> results;
  std::vector<std::string> buffers;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncated;
};

void Connection::PreparedDeleter::operator()(Prepared* p) const {
  if (p->stmt != nullptr) mysql_stmt_close(p->stmt);
  delete p;
}

// The result of one execution, fetched from the server row by row.
class StmtRows : public Rows {
 public:
  // A statement without columns starts as done, so Next never fetches for it. The context is
  // copied into the reader because fetching goes on after Query has returned.
  StmtRows(Connection* conn, Connection::Prepared* p, const common::Context& ctx)
      : conn_(conn), p_(p), ctx_(ctx), done_(p->columns.empty()) {}
  // Has to run while the connection and its cached statement still exist. Sixteen calls clear at
  // most fifteen leftover rows, because the last call must see the end of the result.
  ~StmtRows() override {
    // A reader that stopped early (one row wanted) leaves little to read: a
    // few rows are read and dropped so that the connection stays usable.
    // Beyond that, reading on could take long: the connection is given up.
    for (int i = 0; i < kRowsDrainedAtClose && !done_ && err_.ok(); ++i) Next();
    // Comes before the free, which reads what is left of an unbuffered result; on a socket already
    // shut down that ends at once.
    if (!done_) conn_->Break();
    mysql_stmt_free_result(p_->stmt);
  }

  const std::vector<std::string>& Columns() const override { return p_->columns; }

  // False means either the end of the rows or a failure, and Err() tells which. A call overwrites
  // the buffers, so views from Value() last only until the next one.
  bool Next() override {
    if (done_) return false;
    int rc = 0;
    common::Error err = DriveMysql(
        conn_->mysql_, ctx_, false, [&] { return mysql_stmt_fetch_start(&rc, p_->stmt); },
        [&](int ready) { return mysql_stmt_fetch_cont(&rc, p_->stmt, ready); });
    if (err) {
      err_ = conn_->Abandoned(err);
      return false;
    }
    if (rc == MYSQL_NO_DATA) {
      done_ = true;
      return false;
    }
    // Marked as done so that the destructor does not break the connection over a server error;
    // after a client error LastError has already marked it broken.
    if (rc == 1) {
      done_ = true;
      err_ = conn_->LastError(p_->stmt);
      return false;
    }
    if (rc == MYSQL_DATA_TRUNCATED && !FetchTruncated()) return false;
    return true;
  }

  std::optional<std::string_view> Value(size_t i) const override {
    // Checked first because the buffer of a NULL column may still hold an earlier row's bytes.
    if (p_->nulls[i]) return std::nullopt;
    return std::string_view(p_->buffers[i].data(), p_->lengths[i]);
  }

  common::Error Err() const override { return err_; }

 private:
  // Grows the buffers of the truncated columns and reads them again.
  bool FetchTruncated() {
    // Take a value of 100 bytes in a 33-byte buffer: the length is 100, the buffer grows to 101
    // and the column is read again from offset 0. The buffer stays that large, so later values of
    // this size fit at once.
    for (size_t i = 0; i < p_->results.size(); ++i) {
      if (!p_->truncated[i]) continue;
      p_->buffers[i].resize(p_->lengths[i] + 1);
      p_->results[i].buffer = p_->buffers[i].data();
      p_->results[i].buffer_length = p_->buffers[i].size();
      if (mysql_stmt_fetch_column(p_->stmt, &p_->results[i], static_cast<unsigned>(i), 0) != 0) {
        err_ = conn_->LastError(p_->stmt);
        return false;
      }
    }
    // The statement works on its own copy of the bindings, so the new addresses must reach it
    // before the next row.
    if (mysql_stmt_bind_result(p_->stmt, p_->results.data())) {
      err_ = conn_->LastError(p_->stmt);
      return false;
    }
    return true;
  }

  Connection* conn_;
  Connection::Prepared* p_;
  const common::Context ctx_;
  bool done_;
  common::Error err_;
};

Connection::Connection(MYSQL* m) : mysql_(m), created_(Clock::now()) {}

Connection::~Connection() {
  if (broken_) {
    // Nothing more may be read or written: make the goodbye fail at once.
    my_socket fd = mysql_get_socket(mysql_);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  mysql_close(mysql_);
  last_ = nullptr;
  stmts_.clear();  // mysql_close detached them: this only frees them
}

common::Result<std::unique_ptr<Connection>> Connection::Open(const DsnConfig& cfg,
                                                             const common::Context& ctx) {
  // mysql_library_init is not thread-safe, so the first Open runs it once for the process, ahead
  // of the mysql_init below.
  static std::once_flag library_once;
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  if (auto err = ctx.Err()) return err;
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return common::Error::New("mysql: out of memory");
  // From here on the handle belongs to c, so an early return also closes it.
  std::unique_ptr<Connection> c(new Connection(m));

  bool unix_socket = cfg.net == "unix";
  unsigned protocol = unix_socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  unsigned no_local_infile = 0;
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, cfg.charset.c_str());
  if (cfg.tls != DsnConfig::Tls::kOff) {
    my_bool on = 1;
    // Encryption is demanded for every setting but kOff; the certificate is checked for kVerify
    // alone.
    my_bool verify = cfg.tls == DsnConfig::Tls::kVerify ? 1 : 0;
    mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
    mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  }
  if (cfg.timeout.count() > 0) {
    // The option takes whole seconds, so milliseconds are rounded up: 1500 gives (1500 + 999) /
    // 1000 = 2, and 1 gives 1 instead of 0.
    unsigned secs = static_cast<unsigned>((cfg.timeout.count() + 999) / 1000);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
  }
  std::string host = unix_socket ? "localhost" : cfg.Host();
  unsigned port = unix_socket ? 0 : cfg.Port();
  MYSQL* ret = nullptr;
  common::Error err = DriveMysql(
      m, ctx, false,
      [&] {
        return mysql_real_connect_start(&ret, m, host.c_str(), cfg.user.c_str(),
                                        cfg.password.c_str(),
                                        cfg.db.empty() ? nullptr : cfg.db.c_str(), port,
                                        unix_socket ? cfg.addr.c_str() : nullptr, 0);
      },
      [&](int ready) { return mysql_real_connect_cont(&ret, m, ready); });
  if (err) return c->Abandoned(err);
  if (ret == nullptr) return c->LastError(nullptr);
  if (cfg.tls != DsnConfig::Tls::kOff && mysql_get_ssl_cipher(m) == nullptr) {
    // The library may fall back to plain text when no certificate check is asked for.
    c->broken_ = true;
    return MysqlError(2026, "",
                      "TLS/SSL error: SSL is required, but the server does not support it");
  }

  if (!cfg.collation.empty()) {
    const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_name(cfg.charset.c_str());
    // SET NAMES costs a round trip and is skipped when the character set's own collation in the
    // library is already the wanted one.
    if (cs == nullptr || cfg.collation != cs->name) {
      // Both names were checked to be plain identifiers when the text was parsed.
      std::string set = fmt::format("SET NAMES {} COLLATE {}", cfg.charset, cfg.collation);
      int rc = 0;
      err = DriveMysql(
          m, ctx, false, [&] { return mysql_real_query_start(&rc, m, set.data(), set.size()); },
          [&](int ready) { return mysql_real_query_cont(&rc, m, ready); });
      if (err) return c->Abandoned(err);
      if (rc != 0) return c->LastError(nullptr);
    }
  }
  return c;
}

common::Error Connection::Ping(const common::Context& ctx) {
  int rc = 0;
  common::Error err = DriveMysql(
      mysql_, ctx, false, [&] { return mysql_ping_start(&rc, mysql_); },
      [&](int ready) { return mysql_ping_cont(&rc, mysql_, ready); });
  if (err) return Abandoned(err);
  return rc == 0 ? common::Error() : LastError(nullptr);
}

// An idle connection has nothing to read, so a zero-timeout poll must return 0. A positive result
// means the server closed it or unread bytes are left, and a negative one a failed poll; neither
// counts as alive.
bool Connection::IdleAlive() const {
  if (broken_) return false;
  pollfd pfd{};
  pfd.fd = mysql_get_socket(mysql_);
  pfd.events = POLLIN;
  return pfd.fd >= 0 && poll(&pfd, 1, 0) == 0;
}

// Turns the error held by the statement, or by the connection when stmt is null, into an Error.
// Server errors leave the connection usable; client errors and a missing number mark it broken, as
// the state of the exchange is unknown.
common::Error Connection::LastError(MYSQL_STMT* stmt) {
  unsigned n = stmt ? mysql_stmt_errno(stmt) : mysql_errno(mysql_);
  if (n == 0) {
    broken_ = true;
    return common::Error::New("mysql: the call failed without an error number");
  }
  bool client = IsClientError(n);
  if (client) broken_ = true;
  const char* state = stmt ? mysql_stmt_sqlstate(stmt) : mysql_sqlstate(mysql_);
  const char* message = stmt ? mysql_stmt_error(stmt) : mysql_error(mysql_);
  return MysqlError(n, client ? "" : state, message);
}

// A call left halfway may still have its reply on the way, which the next statement would take for
// its own; hence the mark.
common::Error Connection::Abandoned(const common::Error& ctx_err) {
  broken_ = true;
  return ctx_err;
}

// Shuts the socket down without closing it: the descriptor still belongs to mysql_, and
// mysql_close releases it. A second call does nothing.
void Connection::Break() {
  if (broken_) return;
  broken_ = true;
  my_socket fd = mysql_get_socket(mysql_);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

common::Result<Connection::Prepared*> Connection::Prepare(const common::Context& ctx,
                                                          std::string_view query, bool watched) {
  // A connection mostly runs the statement it ran last: compare before hashing.
  if (last_ != nullptr && query == last_query_) return last_;
  if (auto it = stmts_.find(query); it != stmts_.end()) {
    last_query_ = it->first;
    last_ = it->second.get();
    return last_;
  }
  // The 65th distinct text drops the 64 kept ones. last_ is reset first because it points at one
  // of them.
  if (stmts_.size() >= kMaxStatements) {
    last_ = nullptr;
    stmts_.clear();
  }

  MYSQL_STMT* st = mysql_stmt_init(mysql_);
  if (st == nullptr) return LastError(nullptr);
  PreparedPtr p(new Prepared);
  p->stmt = st;
  int rc = 0;
  common::Error err = DriveMysql(
      mysql_, ctx, watched,
      [&] { return mysql_stmt_prepare_start(&rc, st, query.data(), query.size()); },
      [&](int ready) { return mysql_stmt_prepare_cont(&rc, st, ready); });
  if (err) return Abandoned(err);
  if (rc != 0) return LastError(st);
  p->param_count = mysql_stmt_param_count(st);
  auto it = stmts_.emplace(std::string(query), std::move(p)).first;
  last_query_ = it->first;
  last_ = it->second.get();
  return last_;
}

common::Result<Connection::Prepared*> Connection::ExecuteWatched(const common::Context& ctx,
                                                                 std::string_view query,
                                                                 std::span<const Arg> args,
                                                                 bool store_result) {
  Watchdog::Watch watch(watchdog_, mysql_get_socket(mysql_), ctx);
  auto r = PrepareBindExecute(ctx, query, args, watch.active(), store_result);
  if (watch.End()) {
    // The socket was shut down at the deadline or on cancellation.
    broken_ = true;
    // A statement that finished keeps its result even though the connection is lost. A failed one
    // reports the context's error in place of the lost connection that the shutdown caused.
    if (!r.ok()) {
      common::Error ctx_err = ctx.Err();
      if (ctx_err) r = ctx_err;
    }
  }
  return r;
}

common::Result<Connection::Prepared*> Connection::PrepareBindExecute(const common::Context& ctx,
                                                                     std::string_view query,
                                                                     std::span<const Arg> args,
                                                                     bool watched,
                                                                     bool store_result) {
  common::Result<Prepared*> prepared = Prepare(ctx, query, watched);
  if (!prepared.ok()) return prepared.error();
  Prepared* p = *prepared;
  // Checked before binding, since the library reads param_count entries from the array whatever
  // its size. The statement has not been executed, so the connection stays usable.
  if (args.size() != p->param_count) {
    return common::Error::New(
        fmt::format("sql: expected {} arguments, got {}", p->param_count, args.size()));
  }
  static char kEmpty[] = "";
  // The fields set below are the only ones that differ between executions.
  if (p->params.size() != args.size()) p->params.assign(args.size(), MYSQL_BIND{});
  for (size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = p->params[i];
    if (args[i].is_null()) {
      b.buffer_type = MYSQL_TYPE_NULL;
      b.buffer = nullptr;
      b.buffer_length = 0;
      continue;
    }
    std::string_view text = args[i].text();
    b.buffer_type = MYSQL_TYPE_STRING;
    // The text is not copied, so the arguments must live until execute is over. An empty view may
    // carry a null pointer, so kEmpty supplies an address.
    b.buffer = text.empty() ? kEmpty : const_cast<char*>(text.data());
    b.buffer_length = text.size();
  }
  if (!args.empty() && mysql_stmt_bind_param(p->stmt, p->params.data())) {
    return LastError(p->stmt);
  }
  // The last moment to drop a statement whose call has ended: once sent, an
  // insert may commit although its caller is told the call failed.
  if (common::Error ended = ctx.Err()) return ended;
  int rc = 0;
  common::Error err = DriveMysql(
      mysql_, ctx, watched, [&] { return mysql_stmt_execute_start(&rc, p->stmt); },
      [&](int ready) { return mysql_stmt_execute_cont(&rc, p->stmt, ready); });
  if (err) return Abandoned(err);
  if (rc != 0) return LastError(p->stmt);
  // Exec takes the whole result into memory, leaving the connection free for the next statement;
  // Query skips this and streams. A statement without columns has nothing to store.
  if (store_result && mysql_stmt_field_count(p->stmt) > 0) {
    err = DriveMysql(
        mysql_, ctx, watched, [&] { return mysql_stmt_store_result_start(&rc, p->stmt); },
        [&](int ready) { return mysql_stmt_store_result_cont(&rc, p->stmt, ready); });
    if (err) return Abandoned(err);
    if (rc != 0) return LastError(p->stmt);
  }
  return p;
}

common::Result<ExecResult> Connection::Exec(const common::Context& ctx, std::string_view query,
                                            std::span<const Arg> args) {
  common::Result<Prepared*> executed = ExecuteWatched(ctx, query, args, /*store_result=*/true);
  if (!executed.ok()) return executed.error();
  Prepared* p = *executed;
  ExecResult r;
  r.LastInsertId = static_cast<int64_t>(mysql_stmt_insert_id(p->stmt));
  r.RowsAffected = static_cast<int64_t>(mysql_stmt_affected_rows(p->stmt));
  if (mysql_stmt_field_count(p->stmt) > 0) mysql_stmt_free_result(p->stmt);
  return r;
}

common::Result<std::unique_ptr<Rows>> Connection::Query(const common::Context& ctx,
                                                        std::string_view query,
                                                        std::span<const Arg> args) {
  common::Result<Prepared*> executed = ExecuteWatched(ctx, query, args, /*store_result=*/false);
  if (!executed.ok()) return executed.error();
  Prepared* p = *executed;
  unsigned n = mysql_stmt_field_count(p->stmt);
  MYSQL_FIELD* fields = p->stmt->fields;
  p->columns.resize(n);
  p->results.assign(n, MYSQL_BIND{});
  p->buffers.resize(n);
  p->lengths.assign(n, 0);
  p->nulls.assign(n, 0);
  p->truncated.assign(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    if (p->columns[i] != fields[i].name) p->columns[i] = fields[i].name;
    // Grown to the longest value seen; a longer one is read again (FetchTruncated).
    size_t want = 33;
    if (p->buffers[i].size() < want) p->buffers[i].resize(want);
    MYSQL_BIND& b = p->results[i];
    // Asks the library for each column as text, whatever its type in the table.
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = p->buffers[i].data();
    b.buffer_length = p->buffers[i].size();
    b.length = &p->lengths[i];
    b.is_null = &p->nulls[i];
    b.error = &p->truncated[i];
  }
  if (n > 0 && mysql_stmt_bind_result(p->stmt, p->results.data())) {
    common::Error bind_err = LastError(p->stmt);
    Break();  // the rows are still on the way
    mysql_stmt_free_result(p->stmt);
    return bind_err;
  }
  // The reader uses this connection and p without owning them, so run nothing else here until it
  // is destroyed.
  return std::make_unique<StmtRows>(this, p, ctx);
}

}  // namespace sqlx
