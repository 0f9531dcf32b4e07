// Load client of bench/addaction/run: 32 concurrent AddActionLog calls to
// build/action in storage mode 0 against a plain insert loop of 32 threads
// over Connector/C, on the same table of the same MariaDB, in alternating
// rounds. Reports rows/s, p50 and p99 of each side, the ratio (the median of
// the rounds' ratios; target >= 0.85), the CPU per row of this process, of
// build/action and of mariadbd, the calls refused for want of room (UNAVAILABLE
// or a "busy" text; target 0), and that every call answered OK stored its row.
// Exit status 1 when a target is missed or a call fails otherwise.
// Usage: addaction_bench --mariadb=HOST:PORT --user=U --password=P --database=DB
//          --schema=FILE --target=HOST:PORT --server-pid=N --mariadb-pid=N
//          [--rounds=20] [--seconds=2] [--concurrency=32] [--channels=4]
// The database DB is made anew from FILE; build/action must name it in its
// data source.
#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/grpc/closed_loop.h"
#include "bench/store/insert_support.h"

namespace {

using namespace benchsupport;
using benchgrpc::Clock;
using Request = action::AddActionLogRequest;
using Response = action::AddActionLogResponse;

constexpr double kTargetRatio = 0.85;

std::string Flag(int argc, char** argv, const std::string& name, const char* fallback) {
  const std::string key = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(key, 0) == 0) return argv[i] + key.size();
  }
  if (fallback == nullptr) Die("missing --" + name);
  return fallback;
}

// "threads" from /proc/<pid>/status, 0 when it cannot be read.
int Threads(long pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// What one side added up to over its rounds.
struct Side {
  double rows = 0, secs = 0;
  double cpu = 0, server_cpu = 0, mariadb_cpu = 0;  // CPU seconds
  std::vector<Clock::duration> latencies;

  double per_sec() const { return rows / secs; }
  double us_per_row(double c) const { return c * 1e6 / rows; }
  double share(double c) const { return c / secs; }  // of one core
  double Percentile(double q) {
    if (latencies.empty()) return 0;
    std::sort(latencies.begin(), latencies.end());
    return std::chrono::duration<double, std::milli>(
               latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))])
        .count();
  }
};

// The CPU time of this process, build/action and mariadbd, around one run.
class CpuWatch {
 public:
  CpuWatch(long server, long mariadb)
      : server_(server),
        mariadb_(mariadb),
        self0_(CpuSeconds(0)),
        server0_(CpuSeconds(server)),
        mariadb0_(CpuSeconds(mariadb)) {}
  void AddTo(Side* side) const {
    side->cpu += CpuSeconds(0) - self0_;
    side->server_cpu += CpuSeconds(server_) - server0_;
    side->mariadb_cpu += CpuSeconds(mariadb_) - mariadb0_;
  }

 private:
  long server_, mariadb_;
  double self0_, server0_, mariadb0_;
};

// One thread per inserter, each inserting until the time is up. Returns the
// rate of the run.
double PlainRound(std::vector<std::unique_ptr<PlainInserter>>& inserters, const std::string& tag,
                  Clock::duration length, Side* side) {
  std::atomic<bool> stop{false};
  std::vector<std::vector<Clock::duration>> lat(inserters.size());
  std::vector<long> rows(inserters.size());
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t t = 0; t < inserters.size(); ++t) {
    threads.emplace_back([&, t] {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto begin = Clock::now();
        inserters[t]->Insert(fmt::format("{}-{}-{}", tag, t, n++));
        lat[t].push_back(Clock::now() - begin);
      }
      rows[t] = n;
    });
  }
  std::this_thread::sleep_for(length);
  stop = true;
  for (auto& th : threads) th.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  double total = 0;
  for (std::size_t t = 0; t < inserters.size(); ++t) {
    total += static_cast<double>(rows[t]);
    side->latencies.insert(side->latencies.end(), lat[t].begin(), lat[t].end());
  }
  side->rows += total;
  side->secs += secs;
  return total / secs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mariadb = Flag(argc, argv, "mariadb", nullptr);
  const std::size_t colon = mariadb.rfind(':');
  Server s{mariadb.substr(0, colon), static_cast<unsigned>(std::atoi(mariadb.c_str() + colon + 1)),
           Flag(argc, argv, "user", "action"), Flag(argc, argv, "password", "action")};
  const std::string database = Flag(argc, argv, "database", nullptr);
  const std::string target = Flag(argc, argv, "target", nullptr);
  const long server_pid = std::atol(Flag(argc, argv, "server-pid", nullptr).c_str());
  const long mariadb_pid = std::atol(Flag(argc, argv, "mariadb-pid", nullptr).c_str());
  const int rounds = std::atoi(Flag(argc, argv, "rounds", "20").c_str());
  const auto length = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::atof(Flag(argc, argv, "seconds", "2").c_str())));
  const int concurrency = std::atoi(Flag(argc, argv, "concurrency", "32").c_str());
  const int channels = std::atoi(Flag(argc, argv, "channels", "4").c_str());

  std::ifstream file(Flag(argc, argv, "schema", nullptr));
  std::stringstream schema;
  schema << file.rdbuf();
  if (schema.str().empty()) Die("cannot read the schema file");
  mysql_library_init(0, nullptr, nullptr);
  MYSQL* admin = Connect(s, nullptr);
  Run(admin, fmt::format("DROP DATABASE IF EXISTS `{0}`; CREATE DATABASE `{0}` CHARACTER SET "
                         "utf8mb4; USE `{0}`",
                         database));
  Run(admin, schema.str());

  std::vector<std::unique_ptr<PlainInserter>> inserters;
  for (int t = 0; t < concurrency; ++t) {
    inserters.push_back(std::make_unique<PlainInserter>(s, database.c_str()));
  }
  auto stubs = benchgrpc::Stubs(target, channels);
  std::string tag;  // of the round's ids
  const model::Action sample = SampleAction("");
  benchgrpc::ClosedLoop<Request, Response> calls(
      stubs, concurrency,
      [](action::Action::Stub& stub, grpc::ClientContext* ctx, const Request* req, Response* resp,
         auto done) { stub.async()->AddActionLog(ctx, req, resp, std::move(done)); },
      [&](long n, Request* req) {
        req->set_id(fmt::format("{}-{}", tag, n));
        req->set_subjectid(sample.SubjectId);
        req->set_subjectname(sample.SubjectName.String);
        req->set_subjectdescription(sample.SubjectDescription.String);
        req->set_subjecttype(sample.SubjectType.String);
        req->set_ip(sample.Ip.String);
        req->set_subjectaction(sample.SubjectAction.String);
        req->set_objectid(sample.ObjectId);
        req->set_objectname(sample.ObjectName.String);
        req->set_objectdescription(sample.ObjectDescription.String);
        req->set_requesturl(sample.RequestUrl.String);
        req->set_executedate(sample.ExecuteDate.String);
      },
      "", std::chrono::seconds(10));

  Side plain, grpc_side;
  std::map<std::string, long> failures;
  long answered_ok = 0;
  int most_threads = 0;
  // One round of calls; returns its rate.
  auto grpc_round = [&](Side* side) {
    CpuWatch cpu(server_pid, mariadb_pid);
    const auto end = Clock::now() + length;
    const double secs = std::chrono::duration<double>(calls.Run([&end](long) {
                          return Clock::now() < end;
                        })).count();
    most_threads = std::max(most_threads, Threads(server_pid));
    std::vector<Clock::duration> lat = calls.Latencies();
    long failed = 0;
    for (const auto& [what, n] : calls.Failures()) {
      failures[what] += n;
      failed += n;
    }
    answered_ok += static_cast<long>(lat.size()) - failed;
    if (side != nullptr) {
      cpu.AddTo(side);
      side->rows += static_cast<double>(lat.size());
      side->secs += secs;
      side->latencies.insert(side->latencies.end(), lat.begin(), lat.end());
    }
    return static_cast<double>(lat.size()) / secs;
  };
  auto plain_round = [&](Side* side) {
    CpuWatch cpu(server_pid, mariadb_pid);
    Side scratch;
    const double rate = PlainRound(inserters, "p" + tag, length, side ? side : &scratch);
    if (side != nullptr) cpu.AddTo(side);
    return rate;
  };

  // Warm-up, not counted: the service's connections and threads, the
  // server's buffers.
  tag = "w";
  grpc_round(nullptr);
  plain_round(nullptr);

  std::printf(
      "AddActionLog in storage mode 0, %d concurrent, against a plain insert loop of %d "
      "threads (%d rounds of %.1f s per side, alternating)\n",
      concurrency, concurrency, rounds, std::chrono::duration<double>(length).count());
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    tag = fmt::format("r{}", round);
    double plain_rate, grpc_rate;
    if (round % 2 == 0) {
      plain_rate = plain_round(&plain);
      grpc_rate = grpc_round(&grpc_side);
    } else {
      grpc_rate = grpc_round(&grpc_side);
      plain_rate = plain_round(&plain);
    }
    ratios.push_back(grpc_rate / plain_rate);
    std::printf("  round %2d: plain %7.0f rows/s  AddActionLog %7.0f calls/s  ratio %.3f\n",
                round + 1, plain_rate, grpc_rate, ratios.back());
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  const double ratio = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;

  // Every call answered OK stored its row (the plain loop's ids begin with "p").
  const std::string stored = [&] {
    Run(admin, fmt::format("USE `{}`", database));
    const std::string q = "SELECT COUNT(*) FROM `action` WHERE `id` NOT LIKE 'p%'";
    if (mysql_real_query(admin, q.data(), q.size()) != 0) Die(mysql_error(admin));
    MYSQL_RES* r = mysql_store_result(admin);
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string n = row && row[0] ? row[0] : "?";
    mysql_free_result(r);
    return n;
  }();

  long refused = 0, other = 0;
  for (const auto& [what, n] : failures) {
    const bool busy = what.rfind(std::to_string(grpc::StatusCode::UNAVAILABLE) + " ", 0) == 0 ||
                      what.find("busy") != std::string::npos;
    (busy ? refused : other) += n;
  }
  const bool fast = ratio >= kTargetRatio;
  const bool all_stored = stored == std::to_string(answered_ok);
  std::printf("\n");
  std::printf(
      "  plain         %7.0f rows/s   p50 %6.2f ms  p99 %6.2f ms  CPU per row: client "
      "%5.1f us, mariadbd %5.1f us  (cores: client %.2f, mariadbd %.2f)\n",
      plain.per_sec(), plain.Percentile(0.50), plain.Percentile(0.99), plain.us_per_row(plain.cpu),
      plain.us_per_row(plain.mariadb_cpu), plain.share(plain.cpu), plain.share(plain.mariadb_cpu));
  std::printf(
      "  AddActionLog  %7.0f calls/s  p50 %6.2f ms  p99 %6.2f ms  CPU per call: client "
      "%5.1f us, build/action %5.1f us, mariadbd %5.1f us  (cores: client %.2f, "
      "build/action %.2f, mariadbd %.2f)\n",
      grpc_side.per_sec(), grpc_side.Percentile(0.50), grpc_side.Percentile(0.99),
      grpc_side.us_per_row(grpc_side.cpu), grpc_side.us_per_row(grpc_side.server_cpu),
      grpc_side.us_per_row(grpc_side.mariadb_cpu), grpc_side.share(grpc_side.cpu),
      grpc_side.share(grpc_side.server_cpu), grpc_side.share(grpc_side.mariadb_cpu));
  std::printf("  ratio %.3f (rounds %.2f-%.2f) %s\n", ratio, ratios.front(), ratios.back(),
              fast ? "(>= 0.85 ok)" : "(BELOW 0.85)");
  std::printf("  refused for want of room (UNAVAILABLE, busy): %ld %s; other failures: %ld\n",
              refused, refused == 0 ? "(0 ok)" : "(MISSED: target 0)", other);
  for (const auto& [what, n] : failures) std::printf("    %ld x %s\n", n, what.c_str());
  std::printf(
      "  rows stored by the calls: %s of %ld answered OK %s; build/action threads at most "
      "%d\n",
      stored.c_str(), answered_ok, all_stored ? "(ok)" : "(MISMATCH)", most_threads);
  mysql_close(admin);
  inserters.clear();
  return fast && refused == 0 && other == 0 && all_stored ? 0 : 1;
}
