// Load client for the action store, run by bench/store/run against a private
// MariaDB. Compares, in one run, Insert through the store with a plain
// prepared-statement insert loop over Connector/C at 8 and 32 threads, and
// measures GetActionsByIp on 100,000 rows (10 rows per ip).
// Usage: store_bench HOST PORT USER PASSWORD SCHEMA_FILE LOG_DIR [SERVER_PID]
// STORE_BENCH_ONLY=plain|store runs only that kind of insert (for profiling);
// STORE_BENCH_LOG_LEVEL sets the log level (default info).
// CPU per row is reported for this process and, given SERVER_PID, for the
// server. The statement log goes to log files in LOG_DIR, as a service writes it in
// file mode; results go to standard output. Exit status 1 when a target is missed.
#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/store/insert_support.h"
#include "model/actionmodel.h"
#include "model/sqlx/sqlconn.h"
#include "service/logging/logging.h"

namespace {

using namespace benchsupport;
using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(2000);
// Plain and store runs alternate, so that load from elsewhere hits both alike.
// Single rounds' ratios spread by about ±0.15 on a shared 2-core host; the
// median of ten still moved by ±0.03 from run to run, of twenty by less.
constexpr int kRounds = 20;
constexpr int kReadRows = 100000;
constexpr int kRowsPerIp = 10;

// The store's connection with a place for each bench thread (at most 64, the
// store's bulkhead with the call time-out on).
std::shared_ptr<sqlx::SqlConn> BenchConn(const std::string& dsn) { return sqlx::NewMysql(dsn); }

// What one kind of insert run added up to over its rounds.
struct Tally {
  double rows = 0;
  double secs = 0;
  double cpu = 0;         // this process
  double server_cpu = 0;  // the server, when its pid is known
  double per_sec() const { return rows / secs; }
  double us_per_row(double c) const { return c * 1e6 / rows; }
};

long server_pid = 0;

// Runs `threads` workers, each running `worker(t, stop)` and returning the
// number of rows it wrote before `stop` was set, and adds the run to `tally`.
template <typename Worker>
void Throughput(int threads, Tally* tally, Worker worker) {
  std::atomic<long> rows{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  double cpu0 = CpuSeconds(0), server0 = server_pid ? CpuSeconds(server_pid) : 0;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] { rows += worker(t, stop); });
  }
  std::this_thread::sleep_for(kRunTime);
  stop = true;
  for (auto& th : pool) th.join();
  tally->secs += std::chrono::duration<double>(Clock::now() - start).count();
  tally->cpu += CpuSeconds(0) - cpu0;
  if (server_pid) tally->server_cpu += CpuSeconds(server_pid) - server0;
  tally->rows += static_cast<double>(rows.load());
}

// The baseline: one blocking connection and one prepared statement per thread.
void PlainInserts(const Server& s, int threads, const std::string& tag, Tally* tally) {
  Throughput(threads, tally, [&](int t, const std::atomic<bool>& stop) {
    PlainInserter inserter(s, "bench_insert");
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      inserter.Insert(fmt::format("{}-{}-{}", tag, t, n));
      ++n;
    }
    return n;
  });
}

// The same rows through the store (one store shared by all threads).
void StoreInserts(model::ActionModel& store, int threads, const std::string& tag, Tally* tally) {
  Throughput(threads, tally, [&](int t, const std::atomic<bool>& stop) {
    model::Action a = SampleAction("");
    common::Context ctx;
    long n = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      a.Id = fmt::format("{}-{}-{}", tag, t, n);
      auto r = store.Insert(ctx.WithTimeout(std::chrono::seconds(2)), a);
      if (!r.ok()) Die("store insert: " + r.error().text());
      ++n;
    }
    return n;
  });
}

void LoadReadRows(MYSQL* m) {
  for (int batch = 0; batch < kReadRows / 1000; ++batch) {
    std::string sql =
        "insert into `action` (`id`,`subject_id`,`subject_name`,`subject_type`,`ip`,"
        "`subject_action`,`object_id`,`object_name`,`request_url`,`execute_date`) values ";
    for (int k = 0; k < 1000; ++k) {
      int i = batch * 1000 + k;
      if (k > 0) sql += ',';
      sql += fmt::format(
          "('r{}','s{}','name {}','user','10.{}.{}.{}','login','o{}','console','/api/x',"
          "'2024-05-06 07:08:09')",
          i, i % 977, i, (i / kRowsPerIp) / 65536, ((i / kRowsPerIp) / 256) % 256,
          (i / kRowsPerIp) % 256, i % 131);
    }
    Run(m, sql);
  }
}

std::string IpOf(int group) {
  return fmt::format("10.{}.{}.{}", group / 65536, (group / 256) % 256, group % 256);
}

struct Latency {
  double p50_ms, p99_ms, max_ms;
};

template <typename Call>
Latency Measure(int calls, Call call) {
  std::vector<double> ms;
  ms.reserve(calls);
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    call(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    Die("usage: store_bench HOST PORT USER PASSWORD SCHEMA_FILE LOG_DIR [SERVER_PID]");
  }
  if (argc == 8) server_pid = std::atol(argv[7]);
  logging::LogConf log;
  log.Mode = "file";
  log.Path = argv[6];
  // For measuring what the statement log costs: STORE_BENCH_LOG_LEVEL=error drops it.
  if (const char* level = std::getenv("STORE_BENCH_LOG_LEVEL")) log.Level = level;
  if (common::Error err = logging::SetUp(log)) Die("log set-up: " + err.text());
  Server s{argv[1], static_cast<unsigned>(std::atoi(argv[2])), argv[3], argv[4]};
  std::ifstream file(argv[5]);
  std::stringstream schema;
  schema << file.rdbuf();
  if (schema.str().empty()) Die(std::string("cannot read ") + argv[5]);
  mysql_library_init(0, nullptr, nullptr);

  MYSQL* admin = Connect(s, nullptr);
  Run(admin,
      "DROP DATABASE IF EXISTS bench_insert; DROP DATABASE IF EXISTS bench_read;"
      "CREATE DATABASE bench_insert CHARACTER SET utf8mb4;"
      "CREATE DATABASE bench_read CHARACTER SET utf8mb4");
  Run(admin, "USE bench_insert");
  Run(admin, schema.str());
  Run(admin, "USE bench_read");
  Run(admin, schema.str());

  auto store = model::NewActionModel(BenchConn(Dsn(s, "bench_insert")));
  std::printf(
      "Insert, rows/s (%d rounds of %.1f s per side, the two sides back to back in turn; "
      "ratio: median of the rounds' ratios)\n",
      kRounds, std::chrono::duration<double>(kRunTime).count());
  if (const char* only = std::getenv("STORE_BENCH_ONLY")) {
    // For profiling one side alone: STORE_BENCH_ONLY=plain|store [STORE_BENCH_THREADS=n].
    const char* n = std::getenv("STORE_BENCH_THREADS");
    int threads = n ? std::atoi(n) : 8;
    Tally t;
    for (int round = 0; round < kRounds; ++round) {
      std::string tag = fmt::format("{}{}-{}", only, threads, round);
      if (std::string(only) == "plain") {
        PlainInserts(s, threads, tag, &t);
      } else {
        StoreInserts(*store, threads, tag, &t);
      }
    }
    std::printf("  %s, %d threads: %8.0f rows/s, CPU per row %.1f us (server %.1f us)\n", only,
                threads, t.per_sec(), t.us_per_row(t.cpu), t.us_per_row(t.server_cpu));
    (void)logging::Close();
    return 0;
  }
  bool pass = true;
  for (int threads : {8, 32}) {
    Tally plain, via_store;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      Tally plain_before = plain, store_before = via_store;
      auto run_plain = [&] {
        PlainInserts(s, threads, fmt::format("p{}-{}", threads, round), &plain);
      };
      auto run_store = [&] {
        StoreInserts(*store, threads, fmt::format("s{}-{}", threads, round), &via_store);
      };
      if (round % 2 == 0) {
        run_plain();
        run_store();
      } else {
        run_store();
        run_plain();
      }
      double plain_rate = (plain.rows - plain_before.rows) / (plain.secs - plain_before.secs);
      double store_rate =
          (via_store.rows - store_before.rows) / (via_store.secs - store_before.secs);
      ratios.push_back(store_rate / plain_rate);
    }
    // Load from elsewhere comes and goes; pairing each store run with the
    // plain run beside it and taking the median keeps one bad spell out.
    std::sort(ratios.begin(), ratios.end());
    double ratio = (ratios[(kRounds - 1) / 2] + ratios[kRounds / 2]) / 2;
    pass = pass && ratio >= 0.9;
    std::printf("  %2d threads: plain %8.0f  store %8.0f  ratio %.3f (rounds %.2f-%.2f) %s\n",
                threads, plain.per_sec(), via_store.per_sec(), ratio, ratios.front(), ratios.back(),
                ratio >= 0.9 ? "(>= 0.9 ok)" : "(BELOW 0.9)");
    std::printf("              CPU per row, us: client plain %.1f  store %.1f",
                plain.us_per_row(plain.cpu), via_store.us_per_row(via_store.cpu));
    if (server_pid) {
      std::printf("; server plain %.1f  store %.1f", plain.us_per_row(plain.server_cpu),
                  via_store.us_per_row(via_store.server_cpu));
    }
    std::printf("\n");
  }

  LoadReadRows(admin);
  Run(admin, "ANALYZE TABLE `action`");
  auto reader = model::NewActionModel(BenchConn(Dsn(s, "bench_read")));
  const int groups = kReadRows / kRowsPerIp;
  common::Context ctx;
  auto check = reader->GetActionsByIp(ctx, IpOf(7));
  if (!check.ok() || check->size() != kRowsPerIp) Die("GetActionsByIp: " + check.error().text());
  Measure(500, [&](int i) { (void)reader->GetActionsByIp(ctx, IpOf(i % groups)); });  // warm-up
  Latency st = Measure(5000, [&](int i) {
    auto r =
        reader->GetActionsByIp(ctx.WithTimeout(std::chrono::seconds(2)), IpOf((i * 7919) % groups));
    if (!r.ok() || r->size() != kRowsPerIp) Die("GetActionsByIp: " + r.error().text());
  });

  // The same query over a plain prepared statement, for reference.
  MYSQL* plain = Connect(s, "bench_read");
  const char kByIp[] =
      "select `id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,`ip`,"
      "`subject_action`,`object_id`,`object_name`,`object_description`,`request_url`,"
      "`execute_date` from `action` where `ip` = ? ";
  MYSQL_STMT* q = mysql_stmt_init(plain);
  if (mysql_stmt_prepare(q, kByIp, sizeof kByIp - 1) != 0) Die(mysql_stmt_error(q));
  Latency base = Measure(5000, [&](int i) {
    std::string ip = IpOf((i * 7919) % groups);
    MYSQL_BIND b = {};
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = ip.data();
    b.buffer_length = ip.size();
    if (mysql_stmt_bind_param(q, &b) || mysql_stmt_execute(q) || mysql_stmt_store_result(q)) {
      Die(mysql_stmt_error(q));
    }
    mysql_stmt_free_result(q);
  });
  mysql_stmt_close(q);
  mysql_close(plain);
  mysql_close(admin);

  bool fast = st.p99_ms < 2.0;
  pass = pass && fast;
  std::printf(
      "GetActionsByIp on %d rows, %d rows per call, 5000 calls:\n"
      "  store: p50 %.3f ms  p99 %.3f ms  max %.3f ms %s\n"
      "  plain: p50 %.3f ms  p99 %.3f ms  max %.3f ms (reference)\n",
      kReadRows, kRowsPerIp, st.p50_ms, st.p99_ms, st.max_ms,
      fast ? "(p99 < 2 ms ok)" : "(p99 NOT under 2 ms)", base.p50_ms, base.p99_ms, base.max_ms);
  (void)logging::Close();
  return pass ? 0 : 1;
}
