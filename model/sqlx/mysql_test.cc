// The SQL layer against a real MariaDB (scripts/test-servers): deadlines and
// cancellation, the pool, the lazy opening, errors, and a server restart.
#include "model/sqlx/mysql.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "model/sqlx/errors.h"
#include "model/sqlx/pool.h"
#include "model/sqlx/sqllog.h"
#include "model/sqlx/testing/test_db.h"
#include "service/observability/metrics.h"
#include "service/observability/tracing/tracer.h"

namespace sqlx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestDb;

// Reads the first column of every row.
RowsScanner Collect(std::vector<std::string>* out) {
  // Appends without clearing, so a test that reuses the vector empties it first. The vector must
  // outlive the scanner, which keeps a bare pointer to it.
  return [out](Rows& rows) {
    while (rows.Next()) out->push_back(std::string(rows.Value(0).value_or("NULL")));
    // Success even if reading stopped on an error: LoggedQuery asks the rows for that error
    // itself.
    return common::Error();
  };
}

// Reads every column of every row, NULL as "NULL".
RowsScanner CollectColumns(std::vector<std::string>* out) {
  // The values form one flat list, row after row: two rows of three columns give six entries.
  return [out](Rows& rows) {
    while (rows.Next()) {
      for (size_t i = 0; i < rows.Columns().size(); ++i) {
        out->push_back(std::string(rows.Value(i).value_or("NULL")));
      }
    }
    return common::Error();
  };
}

// Gives each test a TestDb of its own. Tests that drive a Pool directly use the parsed cfg_; those
// that go through MysqlConn take the text from db_.
class MysqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_MYSQL_ENV(env);
    db_ = std::make_unique<TestDb>(env);
    cfg_ = ParseDsn(db_->Dsn()).value();
  }
  std::unique_ptr<TestDb> db_;
  DsnConfig cfg_;
};

// Drives the pool without MysqlConn, so that the state of the connection and the pool's counts can
// be checked after the cut.
TEST_F(MysqlTest, DeadlineCutsASlowStatementAndTheConnectionIsDropped) {
  Pool pool(cfg_, PoolLimits{});
  auto conn = pool.Acquire(common::Context());
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  common::Context ctx = common::Context().WithTimeout(300ms);
  auto start = Clock::now();
  auto rows = conn.value()->Query(ctx, "SELECT SLEEP(5)", {});
  auto took = Clock::now() - start;
  EXPECT_EQ(rows.error(), common::ErrDeadlineExceeded());
  // The lower bound leaves 10 ms for timer rounding; the upper one is far below the 5 s the
  // statement would sleep.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 1s);
  // The answer to the cut statement could still arrive on this connection and be taken for the
  // next statement's, so it must not go back among the idle ones. Release closes it, and both
  // counts fall to 0.
  EXPECT_TRUE(conn.value()->broken());
  pool.Release(std::move(*conn));
  EXPECT_EQ(pool.open_count(), 0);
  EXPECT_EQ(pool.idle_count(), 0);
}

TEST_F(MysqlTest, CancellationCutsAStatementThroughTheStore) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  std::vector<std::string> out;
  // Opens the pool beforehand, so that the cancellation below meets a running statement and not
  // the opening.
  ASSERT_FALSE(conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT 1", {}));
  // With no deadline to reach, Cancel is what can end this context early. The thread holds a copy,
  // and cancelling the copy ends the call made with the original.
  common::Context ctx = common::Context::ForCall(nullptr, Clock::time_point::max());
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(200ms);
    ctx.Cancel();
  });
  auto start = Clock::now();
  common::Error err = conn.QueryRowsCtx(ctx, Collect(&out), "SELECT SLEEP(5)", {});
  // Joined before the checks, so that no early return can destroy a running thread.
  canceller.join();
  EXPECT_EQ(err, common::ErrCanceled());
  EXPECT_LT(Clock::now() - start, 1s);
  // The next statement gets a sound connection.
  out.clear();
  ASSERT_FALSE(conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT 2", {}));
  EXPECT_EQ(out, std::vector<std::string>{"2"});
}

// The connection's id, as the server knows it.
std::string ConnectionId(Connection& c) {
  // Returns an empty id on failure, which callers must not take for a different connection; hence
  // the separate check for emptiness in the test below.
  auto rows = c.Query(common::Context(), "SELECT CONNECTION_ID()", {});
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  if (!rows.ok() || !rows.value()->Next()) return "";
  return std::string(rows.value()->Value(0).value_or(""));
}

TEST_F(MysqlTest, AConnectionTheServerClosedIsNotReusedEvenJustAfterItsLastUse) {
  // Two connections at most: the test can hold both at once and so see everything the pool would
  // hand out.
  Pool pool(cfg_, PoolLimits{2, 2, std::chrono::minutes(1)});
  auto first = pool.Acquire(common::Context());
  ASSERT_TRUE(first.ok()) << first.error().text();
  std::string id = ConnectionId(**first);
  pool.Release(std::move(*first));

  // Holding the first connection again makes the next Acquire open a second one, from which the
  // first can be killed.
  auto killer = pool.Acquire(common::Context());  // the idle one: just given back
  ASSERT_TRUE(killer.ok()) << killer.error().text();
  EXPECT_EQ(ConnectionId(**killer), id);
  auto other = pool.Acquire(common::Context());
  ASSERT_TRUE(other.ok()) << other.error().text();
  std::string other_id = ConnectionId(**other);
  // Given back before the KILL, so that the connection dies while it sits idle in the pool with a
  // very recent last use.
  pool.Release(std::move(*killer));
  ASSERT_TRUE(other.value()->Exec(common::Context(), "KILL " + id, {}).ok());
  pool.Release(std::move(*other));

  // Given back a moment ago, the killed connection is still found dead and
  // dropped (a proxy closes every connection to a node that dies, while
  // they are in steady use).
  std::this_thread::sleep_for(20ms);
  // Taking both places leaves the killed connection nowhere to hide: had the pool kept it, one of
  // these two would carry its id.
  auto a = pool.Acquire(common::Context());
  auto b = pool.Acquire(common::Context());
  ASSERT_TRUE(a.ok() && b.ok());
  for (auto* c : {&a, &b}) {
    std::string now_id = ConnectionId(*c->value());
    EXPECT_NE(now_id, id);
    EXPECT_FALSE(now_id.empty());
  }
  pool.Release(std::move(*a));
  pool.Release(std::move(*b));
}

// With a single place, a second caller has to wait. The first wait runs out at its deadline; the
// second ends when the holder gives the connection back.
TEST_F(MysqlTest, WaitingForAFreeConnectionEndsAtTheDeadline) {
  Pool pool(cfg_, PoolLimits{1, 1, std::chrono::minutes(1)});
  auto held = pool.Acquire(common::Context());
  ASSERT_TRUE(held.ok());
  auto start = Clock::now();
  auto waiting = pool.Acquire(common::Context().WithTimeout(150ms));
  EXPECT_EQ(waiting.error(), common::ErrDeadlineExceeded());
  EXPECT_GE(Clock::now() - start, 140ms);
  // Gives back after 100 ms, well within the 2 s of the waiter below, which therefore has to be
  // woken by the release.
  std::thread giver([&] {
    std::this_thread::sleep_for(100ms);
    pool.Release(std::move(*held));
  });
  auto next = pool.Acquire(common::Context().WithTimeout(2s));
  giver.join();
  ASSERT_TRUE(next.ok()) << next.error().text();
  // Still one open connection: the waiter was served without the pool growing past its limit.
  EXPECT_EQ(pool.open_count(), 1);
  pool.Release(std::move(*next));
}

// Fills a bulkhead of two with sleeping statements, then shows that a read and a write are both
// refused, as they share the same places.
TEST_F(MysqlTest, StatementsBeyondTheBulkheadAreRefusedAtOnceWithItsSize) {
  PoolLimits limits;
  limits.max_statements_in_flight = 2;
  auto conn = NewMysql(db_->Dsn(), limits);
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 2; ++i) {
    // Each sleeper keeps its own output vector, as the two scanners run at the same time.
    sleepers.emplace_back([&] {
      std::vector<std::string> out;
      EXPECT_FALSE(
          conn->QueryRowsCtx(common::Context(), Collect(&out), "SELECT SLEEP(2) AS held", {}));
    });
  }
  // Both places are taken once the server runs both statements.
  std::string running;
  // Polls every 10 ms for up to 10 s, since a started thread has not necessarily reached the
  // server. The alias "held" sets these statements apart from other sleeps, and the comparison
  // with the whole text keeps the polling query from counting itself.
  for (auto end = Clock::now() + 10s; running != "2" && Clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    running = db_->admin().Scalar(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(2) AS "
        "held'");
  }
  ASSERT_EQ(running, "2");
  const std::string busy = "database busy: 2 statements already under way";
  std::vector<std::string> out;
  // The pool still has free connections at its default of 64, so this refusal comes from the
  // bulkhead and not from a wait for a connection.
  common::Error read = conn->QueryRowsCtx(common::Context(), Collect(&out), "SELECT 1", {});
  EXPECT_EQ(read.text(), busy);
  EXPECT_EQ(read.status_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(conn->ExecCtx(common::Context(), "DO 1", {}).error().text(), busy);
  // The sleepers must be finished before their places can be tried again.
  for (auto& t : sleepers) t.join();
  // Their places are free again.
  EXPECT_FALSE(conn->QueryRowsCtx(common::Context(), Collect(&out), "SELECT 1", {}));
}

// The server's id of the connection.
std::string ConnectionId(Connection* c) {
  // Reads the result to its end through Collect, so nothing is left unread when the connection is
  // given back. An empty text stands for a failed query.
  std::vector<std::string> out;
  auto rows = c->Query(common::Context(), "SELECT CONNECTION_ID()", {});
  EXPECT_TRUE(rows.ok()) << rows.error().text();
  if (rows.ok()) {
    EXPECT_FALSE(Collect(&out)(**rows));
  }
  return out.empty() ? "" : out[0];
}

TEST_F(MysqlTest, ConnectionsAreReusedAndRetiredAfterTheirLifetime) {
  // Up to four connections, each retired at an age of 300 ms.
  Pool pool(cfg_, PoolLimits{4, 4, 300ms});
  auto c = pool.Acquire(common::Context());
  ASSERT_TRUE(c.ok());
  std::string first = ConnectionId(c->get());
  pool.Release(std::move(*c));
  c = pool.Acquire(common::Context());
  // The same id shows that the idle connection was handed out again and no new one was opened.
  EXPECT_EQ(ConnectionId(c->get()), first);
  pool.Release(std::move(*c));
  // Takes the connection to at least 350 ms of age, past its 300 ms, whatever the earlier steps
  // took.
  std::this_thread::sleep_for(350ms);
  c = pool.Acquire(common::Context());
  ASSERT_TRUE(c.ok());
  EXPECT_NE(ConnectionId(c->get()), first);
  // The retired connection was closed and not merely passed over; otherwise two would be open.
  EXPECT_EQ(pool.open_count(), 1);
  pool.Release(std::move(*c));
}

TEST_F(MysqlTest, IdleConnectionsAreClosedAtTheirLifetimeWithoutFurtherStatements) {
  Pool pool(cfg_, PoolLimits{4, 4, 300ms});
  // Holding all three at once forces the pool to open three connections; taking and releasing them
  // in turn would reuse one.
  std::vector<std::unique_ptr<Connection>> burst;
  for (int i = 0; i < 3; ++i) {
    auto c = pool.Acquire(common::Context());
    ASSERT_TRUE(c.ok()) << c.error().text();
    burst.push_back(std::move(*c));
  }
  for (auto& c : burst) pool.Release(std::move(c));
  EXPECT_EQ(pool.idle_count(), 3);
  // Nothing asks the pool for a connection any more: they still go at their age.
  const auto start = Clock::now();
  while (pool.open_count() > 0 && Clock::now() - start < 2s) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.open_count(), 0);
  EXPECT_EQ(pool.idle_count(), 0);
  // The connections were opened before the clock started, so they have less than 300 ms left. The
  // 700 ms bound allows for the pool's own timing and the 20 ms polling.
  EXPECT_LT(Clock::now() - start, 700ms);  // about the lifetime, not much later
}

// Counts prepares on the server's side. The counter belongs to the session, so the reading makes
// sense just as long as the statements stay on one connection.
TEST_F(MysqlTest, PreparedStatementsAreKeptPerConnection) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  // Statements run one after the other share the one idle connection.
  auto prepares = [&] {
    std::vector<std::string> v;
    EXPECT_FALSE(conn.QueryRowsCtx(common::Context(), Collect(&v),
                                   "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                   "WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'",
                                   {}));
    // -1 marks a missing row; the failed query itself is reported by the check above.
    return v.empty() ? -1 : std::stoi(v[0]);
  };
  // The counter query has run once by now, so a prepare of its own would already be in this
  // figure. The five runs below may then add just one, for the CONCAT text.
  int before = prepares();
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) {
    std::string v = std::to_string(i);
    const Arg args[] = {v};
    ASSERT_FALSE(
        conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT CONCAT(?, 'x')", args));
  }
  EXPECT_EQ(prepares() - before, 1);
  // The last loop value is 4, so "4x" shows that the kept statement was run with new values and
  // not with those of its first run.
  EXPECT_EQ(out.back(), "4x");
}

TEST_F(MysqlTest, AReusedStatementTakesEachExecutionsOwnValues) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  // Returns the columns of the result as one list and reports an error without ending the test, so
  // the remaining cases still run.
  auto run = [&](std::string_view query, std::span<const Arg> args) {
    std::vector<std::string> row;
    common::Error err = conn.QueryRowsCtx(common::Context(), CollectColumns(&row), query, args);
    EXPECT_FALSE(err) << err.text();
    return row;
  };
  const std::string_view pair = "SELECT ?, ?";
  const std::string_view other = "SELECT CONCAT(?, '!')";
  struct Case {
    NullString a, b;
    std::vector<std::string> want;
  };
  // Each position switches between NULL and a value from one case to the next. A null flag or a
  // length left over from the previous run would show: the first parameter goes from NULL to "long
  // value b", while the second goes from "a" to NULL.
  const Case cases[] = {
      {{"", false}, {"a", true}, {"NULL", "a"}},
      {{"long value b", true}, {"", false}, {"long value b", "NULL"}},
      {{"", true}, {"c", true}, {"", "c"}},
      {{"", false}, {"", false}, {"NULL", "NULL"}},
      {{"d", true}, {"", true}, {"d", ""}},
  };
  for (const Case& c : cases) {
    const Arg args[] = {c.a, c.b};
    EXPECT_EQ(run(pair, args), c.want);
    // Another statement in between: the connection switches statements and back.
    std::string x = "x";
    // Has one parameter where the pair has two, so bindings mixed up between the two statements
    // would fail here or in the next case.
    const Arg one[] = {x};
    EXPECT_EQ(run(other, one), std::vector<std::string>{"x!"});
  }
}

TEST_F(MysqlTest, SessionAndValues) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  std::vector<std::string> out;
  ASSERT_FALSE(
      conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT @@collation_connection", {}));
  EXPECT_EQ(out, std::vector<std::string>{"utf8mb4_general_ci"});
  // Non-text columns read back as text; values are bound, never spliced in.
  std::string tricky = "'; DROP TABLE `action`; --";
  NullString absent;
  // A NullString left at its default is bound as NULL, which the scanner reports as "NULL".
  const Arg args[] = {tricky, absent};
  std::vector<std::string> row;
  ASSERT_FALSE(conn.QueryRowsCtx(
      common::Context(), CollectColumns(&row),
      "SELECT ?, ?, 42, 1.5, CAST('2024-01-02 03:04:05' AS DATETIME), REPEAT('x', 3000)", args));
  // One row of six columns: the two bound values and four constants of different types.
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[0], tricky);
  EXPECT_EQ(row[1], "NULL");
  EXPECT_EQ(row[2], "42");
  EXPECT_EQ(row[3], "1.5");
  EXPECT_EQ(row[4], "2024-01-02 03:04:05");
  // The long value must arrive whole, not cut at the size of a read buffer.
  EXPECT_EQ(row[5], std::string(3000, 'x'));
  // The count needs the table to exist, so it would fail if the quoted text had been run as SQL.
  EXPECT_EQ(db_->admin().Scalar("SELECT COUNT(*) FROM `action`"), "0");
}

TEST_F(MysqlTest, TlsAskedForIsEnforced) {
  // The test server offers no TLS: a connection that requires it must fail.
  for (const char* tls : {"&tls=true", "&tls=skip-verify"}) {
    // The option is appended with '&', which relies on the test database's DSN already having
    // parameters.
    Pool pool(ParseDsn(db_->Dsn() + tls).value(), PoolLimits{});
    auto conn = pool.Acquire(common::Context());
    EXPECT_FALSE(conn.ok()) << tls;
    // A prefix check: rfind from position 0 can match at the very start alone. Error 2026 is the
    // client library's TLS failure, so the connection was refused for lack of TLS. Skipping the
    // certificate check with skip-verify does not permit a plain connection.
    EXPECT_EQ(conn.error().text().rfind("Error 2026: ", 0), 0u) << conn.error().text();
  }
}

// Follows one real server error up to the caller, then goes through the breaker's rule case by
// case with errors built by hand.
TEST_F(MysqlTest, ServerErrorsKeepTheirNumber) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  std::vector<std::string> out;
  common::Error err = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELEKT 1", {});
  EXPECT_EQ(err.text().rfind("Error 1064 (42000): You have an error in your SQL syntax", 0), 0u)
      << err.text();
  EXPECT_EQ(MysqlErrorNumber(err), 1064u);
  // A syntax error is a failure for the breaker, which the next test relies on to open it.
  EXPECT_FALSE(MysqlConn::Acceptable(err, false));
  EXPECT_TRUE(MysqlConn::Acceptable(MysqlError(1062, "23000", "dup"), false));
  EXPECT_TRUE(MysqlConn::Acceptable(common::ErrCanceled(), false));
  // Unlike a cancellation, a deadline counts against the database, since a slow server is a common
  // cause of it.
  EXPECT_FALSE(MysqlConn::Acceptable(common::ErrDeadlineExceeded(), false));
  EXPECT_TRUE(MysqlConn::Acceptable(ErrNoRows(), false));
  // The flag makes this a success; the error alone would not.
  EXPECT_TRUE(MysqlConn::Acceptable(ScanNullError(1, "subject_id"), true));
}

TEST_F(MysqlTest, FailuresOpenTheBreakerAndRefusalsAreCounted) {
  // Switched on before the statements run, so that their counts are recorded.
  observability::EnableMetrics();
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  EXPECT_EQ(conn.statement_breaker().name().size(), 8u);
  std::vector<std::string> out;
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    common::Error err = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELEKT 1", {});
    if (err.text() == "circuit breaker is open") ++refused;
  }
  // The bound is loose, because the test does not fix at which statement the refusals begin; it
  // asks that more than half of the 200 never reach the server.
  EXPECT_GT(refused, 100);
  std::string text = observability::DefaultRegistry().Text();
  EXPECT_NE(text.find("sql_client_requests_error_total{command=\"queryRows\",error=\"breaker\"}"),
            std::string::npos)
      << text;
  // The two metrics name the command differently: refusals carry "queryRows", durations "query".
  // Refused statements add no duration, as they stop before LoggedQuery.
  EXPECT_NE(text.find("sql_client_requests_duration_ms_count{command=\"query\"}"),
            std::string::npos)
      << text;
}

TEST_F(MysqlTest, SlowAndFailedStatementsAreLogged) {
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  std::vector<std::string> out;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Long enough to be logged as a slow call, yet successful: slowness alone is no error.
  common::Error slow = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT SLEEP(0.6)", {});
  common::Error cut =
      conn.QueryRowsCtx(common::Context().WithTimeout(100ms), Collect(&out), "SELECT SLEEP(2)", {});
  std::string log = ::testing::internal::GetCapturedStdout();
  // Both streams are joined, so the checks do not depend on which one a line is written to.
  log += ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(slow) << slow.text();
  EXPECT_EQ(cut, common::ErrDeadlineExceeded());
  EXPECT_NE(log.find("[SQL] query: slowcall - SELECT SLEEP(0.6)"), std::string::npos) << log;
  // Cut after about 100 ms, this statement gets the ordinary line instead of the slow one, and an
  // error line as well.
  EXPECT_NE(log.find("sql query: SELECT SLEEP(2)"), std::string::npos) << log;
  EXPECT_NE(log.find("stmt: SELECT SLEEP(2), error: context deadline exceeded"), std::string::npos)
      << log;
}

// A private server on a free port, stopped and started by the test.
class PrivateServer {
 public:
  // The process id in the directory name keeps test processes running at the same time apart. If
  // the script fails or prints nothing, the port stays 0, which the test checks before use.
  PrivateServer() {
    dir_ = std::filesystem::temp_directory_path() / ("store-restart-" + std::to_string(::getpid()));
    std::string port_cmd = (testing::SourceDir() / "scripts" / "free-port").string();
    FILE* p = popen(port_cmd.c_str(), "r");
    char buf[32] = {};
    if (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) port_ = std::atoi(buf);
    if (p != nullptr) pclose(p);
  }
  // The server is stopped before its directory is removed, because it may still have files open
  // there. Stopping one that is not running is tolerated, as the result is ignored.
  ~PrivateServer() {
    Run("stop");
    std::filesystem::remove_all(dir_);
  }
  // Uses the same directory and port each time, so a DSN made before a restart still fits
  // afterwards.
  bool Start() { return Run("start " + dir_.string() + " " + std::to_string(port_)) == 0; }
  bool Stop() { return Run("stop") == 0; }
  int port() const { return port_; }

 private:
  // Start passes its directory and port itself; for "stop" the directory is added here. The result
  // is 0 when the script succeeds.
  int Run(const std::string& args) {
    std::string cmd = (testing::SourceDir() / "scripts" / "mariadb-instance").string() + " " +
                      (args == "stop" ? "stop " + dir_.string() : args);
    return std::system(cmd.c_str());
  }
  std::filesystem::path dir_;
  int port_ = 0;
};

TEST_F(MysqlTest, StatementsRunInSqlClientSpansOfTheCall) {
  auto spans = std::make_shared<tracing::InMemoryProcessor>();
  // The tracer is installed for the whole process, so the test puts one without a processor in its
  // place once the statements are done.
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(1, spans));
  // Stands for the incoming call. This span is not ended before the spans are read, so the
  // processor holds just the three statement spans.
  tracing::StartedSpan call = tracing::StartServerSpan(common::Context(), {}, "svc/M");
  MysqlConn conn(db_->Dsn(), PoolLimits{});
  std::vector<std::string> out;
  // Turns an empty result into ErrNoRows, the outcome that the span has to treat as a success.
  auto no_rows = [](Rows& rows) { return rows.Next() ? common::Error() : ErrNoRows(); };
  EXPECT_FALSE(conn.QueryRowsCtx(call.ctx, Collect(&out), "SELECT 1", {}));
  EXPECT_TRUE(
      conn.QueryRowCtx(call.ctx, no_rows, "SELECT 1 FROM DUAL WHERE 0", {}).Is(ErrNoRows()));
  common::Error bad = conn.ExecCtx(call.ctx, "DELETE FROM no_such_table", {}).error();
  EXPECT_TRUE(bad);
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(0, nullptr));

  std::vector<tracing::SpanData> got = spans->Spans();
  ASSERT_EQ(got.size(), 3u);
  const char* methods[] = {"QueryRows", "QueryRow", "Exec"};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, "sql");
    EXPECT_EQ(got[i].kind, tracing::SpanKind::kClient);
    EXPECT_EQ(std::get<std::string>(*got[i].Find("sql.method")), methods[i]);
    EXPECT_EQ(got[i].ids.trace_id, call.ctx.trace().trace_id);
    // All three have the call's span as their parent: they are siblings, not nested in one
    // another.
    EXPECT_EQ(got[i].parent_span_id, call.ctx.trace().span_id);
  }
  EXPECT_EQ(got[0].status, tracing::StatusCode::kOk);
  EXPECT_EQ(got[1].status, tracing::StatusCode::kOk);  // no rows is not a failure
  EXPECT_EQ(got[2].status, tracing::StatusCode::kError);
  // The span carries the same text that the caller received, along with one exception event.
  EXPECT_EQ(got[2].status_description, bad.text());
  ASSERT_EQ(got[2].events.size(), 1u);
  EXPECT_EQ(got[2].events[0].name, "exception");
}

// Uses a server of its own because it has to be stopped and started, which the server shared by
// the other tests must not be.
TEST(MysqlRestartTest, OpeningFailureIsForgottenAndTheStoreRecovers) {
  REQUIRE_SERVER_ENV(host, "ACTION_TEST_MYSQL_HOST");
  PrivateServer server;
  ASSERT_GT(server.port(), 0);
  std::string dsn = fmt::format("action:action@tcp(127.0.0.1:{})/?timeout=5s", server.port());
  // Constructing the handle succeeds with no server listening, as the pool is opened by the first
  // statement.
  MysqlConn conn(dsn, PoolLimits{});
  std::vector<std::string> out;

  // Nothing listens yet: the opening fails and its log line hides the account.
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  common::Error err = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT 1", {});
  std::string log = ::testing::internal::GetCapturedStdout();
  log += ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.text().rfind("Error 2002: ", 0), 0u) << err.text();
  // The message keeps the DSN from "tcp(" onwards and drops the user and password before it.
  std::string line = InstanceErrorMessage(dsn, err);
  EXPECT_EQ(line, fmt::format("Error on getting sql instance of tcp(127.0.0.1:{})/?timeout=5s: {}",
                              server.port(), err.text()));
  EXPECT_NE(log.find("Error on getting sql instance of tcp(127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("action:action"), std::string::npos) << log;

  // Once the server is up, the next statement opens the pool.
  ASSERT_TRUE(server.Start());
  out.clear();
  // The same handle is used again: neither the failed attempt nor the one failure counted by the
  // breaker may block this statement.
  err = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT 1", {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(out, std::vector<std::string>{"1"});

  // A restart leaves only dead idle connections behind; they are not used.
  ASSERT_TRUE(server.Stop());
  ASSERT_TRUE(server.Start());
  out.clear();
  // The first statement after the restart has to succeed without a retry by the caller. The pool
  // must therefore notice the dead idle connection and open a new one.
  err = conn.QueryRowsCtx(common::Context(), Collect(&out), "SELECT 3", {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(out, std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace sqlx
