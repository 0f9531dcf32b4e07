/*
 * Runs SQL statements through nested layers: a bulkhead place, a client span, the circuit breaker,
 * the lazily opened pool, then a borrowed connection, with metrics and log lines written around
 * it. Writes go through ExecCtx and LoggedExec; the two read entry points share Read and
 * LoggedQuery and differ in the span's method name. The place is taken first and held until the
 * entry point returns, so opening the pool, waiting for a connection and scanning rows all count
 * against the bulkhead. A statement the bulkhead refuses gets no span and never reaches the
 * breaker.
 */
#include "model/sqlx/mysql.h"

#include <optional>
#include <random>

#include "model/sqlx/errors.h"
#include "model/sqlx/render.h"
#include "model/sqlx/sqllog.h"
#include "service/observability/tracing/tracer.h"

namespace sqlx {

namespace {

constexpr unsigned kDuplicateEntry = 1062;

std::string RandomName(size_t n) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::mt19937 gen(rd());
  // Both ends of the range are inclusive and sizeof counts the closing NUL: 62 characters give a
  // size of 63 and a top index of 61, the '9'.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string s(n, ' ');
  for (char& c : s) c = kAlphabet[pick(gen)];
  return s;
}

// The client span "sql" around one statement of a call, with "sql.method";
// its context carries the span. No rows is a success for the span.
class SqlSpan {
 public:
  SqlSpan(const common::Context& ctx, std::string_view method) : span_(ctx, "sql") {
    span_.SetAttribute("sql.method", std::string(method));
  }
  const common::Context& context() const { return span_.context(); }
  void End(const common::Error& err) { span_.End(err.Is(ErrNoRows()) ? common::Error() : err); }

 private:
  tracing::ClientSpan span_;
};

// A connection borrowed from the pool, given back by Return or when the lease ends.
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  // A lease already given back holds a null connection, so the connection is not released twice.
  ~Lease() {
    if (conn_) pool_->Release(std::move(conn_));
  }
  Connection* operator->() const { return conn_.get(); }
  // Gives the connection back at `now` (the current time).
  void Return(Pool::Clock::time_point now) { pool_->Release(std::move(conn_), now); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace

// The text is copied into data_source_ before it is moved into lazy_; this relies on data_source_
// being declared first in the class.
MysqlConn::MysqlConn(std::string data_source, PoolLimits limits)
    : data_source_(data_source),
      statements_(limits.max_statements_in_flight,
                  "database busy: " + std::to_string(limits.max_statements_in_flight) +
                      " statements already under way"),
      lazy_(std::move(data_source), limits),
      breaker_(RandomName(8)) {}

// A deadline or a syntax error counts as a failure. The flag is passed apart from the error
// because a scanner's error does not show by itself that the database answered properly.
bool MysqlConn::Acceptable(const common::Error& err, bool mapping_failed) {
  return err.ok() || mapping_failed || err.Is(ErrNoRows()) || err.Is(common::ErrCanceled()) ||
         MysqlErrorNumber(err) == kDuplicateEntry;
}

// Called from inside the breaker's call, so a failed opening is judged by Acceptable like a failed
// statement. Each caller that gets an error logs it, even when several shared one attempt.
common::Result<Pool*> MysqlConn::Instance(const common::Context& ctx) {
  auto pool = lazy_.Get(ctx);
  if (!pool.ok()) LogInstanceError(ctx, data_source_, pool.error());
  return pool;
}

common::Result<ExecResult> MysqlConn::ExecCtx(const common::Context& call_ctx,
                                              std::string_view query, std::span<const Arg> args) {
  common::Bulkhead::Place place = statements_.TryEnter();
  if (!place) return statements_.refusal();
  SqlSpan span(call_ctx, "Exec");
  const common::Context& ctx = span.context();
  // The breaker hands back just an error, so the result leaves the lambda through this variable.
  ExecResult result;
  auto run = [&] {
    auto r = LoggedExec(ctx, query, args);
    if (r.ok()) result = *r;
    return r.error();
  };
  // Small captures keep the call wrappers free of heap allocations.
  common::Error err = breaker_.Do([&run] { return run(); },
                                  [](const common::Error& e) { return Acceptable(e, false); });
  if (err.Is(breaker::ErrServiceUnavailable())) CountBreakerRefusal("Exec");
  span.End(err);
  if (err) return err;
  return result;
}

common::Error MysqlConn::QueryRowCtx(const common::Context& ctx, const RowsScanner& scan,
                                     std::string_view query, std::span<const Arg> args) {
  return Read("QueryRow", ctx, scan, query, args);
}

common::Error MysqlConn::QueryRowsCtx(const common::Context& ctx, const RowsScanner& scan,
                                      std::string_view query, std::span<const Arg> args) {
  return Read("QueryRows", ctx, scan, query, args);
}

common::Error MysqlConn::Read(std::string_view method, const common::Context& call_ctx,
                              const RowsScanner& scan, std::string_view query,
                              std::span<const Arg> args) {
  common::Bulkhead::Place place = statements_.TryEnter();
  if (!place) return statements_.refusal();
  SqlSpan span(call_ctx, method);
  const common::Context& ctx = span.context();
  // Written while the statement runs and read when the breaker judges its outcome; a refused
  // statement leaves it false.
  bool mapping_failed = false;
  auto run = [&] { return LoggedQuery(ctx, scan, query, args, &mapping_failed); };
  common::Error err = breaker_.Do(
      [&run] { return run(); },
      [&mapping_failed](const common::Error& e) { return Acceptable(e, mapping_failed); });
  // Refusals of QueryRow are counted under this label too; the span keeps the exact method.
  if (err.Is(breaker::ErrServiceUnavailable())) CountBreakerRefusal("queryRows");
  span.End(err);
  return err;
}

common::Result<ExecResult> MysqlConn::LoggedExec(const common::Context& ctx, std::string_view query,
                                                 std::span<const Arg> args) {
  auto pool = Instance(ctx);
  if (!pool.ok()) return pool.error();
  // The clock starts once the pool is open: 3 s of opening, 40 ms waiting for a connection and 10
  // ms of statement are reported as 50 ms.
  const auto start = Pool::Clock::now();
  auto end = start;
  auto conn = (*pool)->Acquire(ctx, start);
  common::Result<ExecResult> r = [&]() -> common::Result<ExecResult> {
    if (!conn.ok()) {
      end = Pool::Clock::now();
      return conn.error();
    }
    Lease lease(*pool, std::move(*conn));
    common::Result<ExecResult> done = lease->Exec(ctx, query, args);
    end = Pool::Clock::now();
    // Giving the connection back here, before the metrics and log lines, keeps it from being held
    // while they are written. The time already read is used again.
    lease.Return(end);
    return done;
  }();
  auto took = end - start;
  ObserveStatement("exec", took);
  const StatementText stmt{query, args};
  LogStatement(ctx, "exec", stmt, took);
  if (!r.ok()) LogStatementError(ctx, stmt, r.error());
  return r;
}

common::Error MysqlConn::LoggedQuery(const common::Context& ctx, const RowsScanner& scan,
                                     std::string_view query, std::span<const Arg> args,
                                     bool* mapping_failed) {
  auto pool = Instance(ctx);
  if (!pool.ok()) return pool.error();
  const auto start = Pool::Clock::now();
  std::optional<Lease> lease;  // outlives the rows read through it
  auto conn = (*pool)->Acquire(ctx, start);
  common::Result<std::unique_ptr<Rows>> rows = [&]() -> common::Result<std::unique_ptr<Rows>> {
    if (!conn.ok()) return conn.error();
    lease.emplace(*pool, std::move(*conn));
    return (*lease)->Query(ctx, query, args);
  }();
  // Taken before the scan, so the time a scanner spends on the rows is not part of the measure.
  auto took = std::chrono::steady_clock::now() - start;
  ObserveStatement("query", took);
  const StatementText stmt{query, args};
  LogStatement(ctx, "query", stmt, took);
  if (!rows.ok()) {
    LogStatementError(ctx, stmt, rows.error());
    return rows.error();
  }
  common::Error err = scan(**rows);
  // A connection lost midway looks to the scanner like the end of the rows, and it may report
  // success or no rows. The read error therefore wins, and mapping_failed stays false so that the
  // breaker judges the real error.
  if (common::Error read_err = (*rows)->Err()) return read_err;
  *mapping_failed = err && !err.Is(ErrNoRows());
  return err;
}

std::shared_ptr<SqlConn> NewMysql(const std::string& data_source, const PoolLimits& limits) {
  return std::make_shared<MysqlConn>(data_source, limits);
}

}  // namespace sqlx
