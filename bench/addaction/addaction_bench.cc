// Load client of bench/addaction/run: 32 concurrent AddActionLog calls to
// build/action in storage mode 0, and to each peer server given (the same
// insert behind a bare gRPC server), against a plain insert loop of 32 threads
// over Connector/C, on the same table of the same MariaDB, in alternating
// rounds (each round starts with the next side). Reports for each side its
// rows or calls per second, p50 and p99, and the CPU per call of this
// process, of its server and of mariadbd; the ratio of build/action to the
// plain loop and to each peer (calls/s: the median of the rounds' ratios;
// server CPU per call); the calls build/action refused for want of room
// (UNAVAILABLE or a "busy" text; target 0); and, per server, that every call
// answered OK stored its row, once (every call has an id of its own, prefixed
// by side). Targets against the peers: calls/s at least those of the faster
// of grpc-go and grpc++sync, and server CPU per call at most grpc++sync's.
// Exit status 1 when a target is missed or a call fails otherwise.
// Usage: addaction_bench --mariadb=HOST:PORT --user=U --password=P --database=DB
//          --schema=FILE --target=HOST:PORT --server-pid=N --mariadb-pid=N
//          [--peer=NAME,HOST:PORT,PID ...] [--rounds=20] [--seconds=2]
//          [--concurrency=32] [--channels=4]
// The database DB is made anew from FILE; build/action and the peers must
// name it in their data sources.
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

// build/action's calls/s against the faster of these peers, and its server CPU
// per call against the synchronous one.
constexpr double kMinRateRatio = 1.0;
constexpr double kMaxCpuRatio = 1.0;
constexpr const char* kRatePeers[] = {"grpc-go", "grpc++sync"};
constexpr const char* kCpuPeer = "grpc++sync";

// "threads" from /proc/<pid>/status, 0 when it cannot be read.
int Threads(long pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// The median of `v`, sorted and not empty.
double Median(const std::vector<double>& v) {
  return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// What one side added up to over its rounds.
struct Side {
  double rows = 0, secs = 0;
  double cpu = 0, server_cpu = 0, mariadb_cpu = 0;  // CPU seconds
  std::vector<Clock::duration> latencies;
  std::vector<double> rates;  // of each round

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

// The CPU time of this process, a server and mariadbd, around one run.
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

// A gRPC server under load: build/action or a peer. Its calls' ids start
// with `prefix`.
struct Target {
  std::string name, address, prefix;
  long pid = 0;
  std::string tag;  // of the round's ids, after the prefix
  std::unique_ptr<benchgrpc::ClosedLoop<Request, Response>> calls;
  std::vector<std::unique_ptr<action::Action::Stub>> stubs;
  Side side;
  std::map<std::string, long> failures;
  long answered_ok = 0;
};

// Calls of AddActionLog, each with an id of its own, the sample action's
// other fields and a payload.
void StartCalls(Target* t, int concurrency, int channels) {
  t->stubs = benchgrpc::Stubs(t->address, channels);
  const model::Action sample = SampleAction("");
  t->calls = std::make_unique<benchgrpc::ClosedLoop<Request, Response>>(
      t->stubs, concurrency,
      [](action::Action::Stub& stub, grpc::ClientContext* ctx, const Request* req, Response* resp,
         auto done) { stub.async()->AddActionLog(ctx, req, resp, std::move(done)); },
      [t, sample](long n, Request* req) {
        req->set_id(fmt::format("{}{}-{}", t->prefix, t->tag, n));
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
}

// The rows whose id starts with `prefix`, as text ("?" when unreadable).
std::string StoredRows(MYSQL* admin, const std::string& prefix) {
  const std::string q = fmt::format("SELECT COUNT(*) FROM `action` WHERE `id` LIKE '{}%'", prefix);
  if (mysql_real_query(admin, q.data(), q.size()) != 0) Die(mysql_error(admin));
  MYSQL_RES* r = mysql_store_result(admin);
  MYSQL_ROW row = mysql_fetch_row(r);
  std::string n = row && row[0] ? row[0] : "?";
  mysql_free_result(r);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mariadb = Flag(argc, argv, "mariadb", nullptr);
  const std::size_t colon = mariadb.rfind(':');
  Server s{mariadb.substr(0, colon), static_cast<unsigned>(std::atoi(mariadb.c_str() + colon + 1)),
           Flag(argc, argv, "user", "action"), Flag(argc, argv, "password", "action")};
  const std::string database = Flag(argc, argv, "database", nullptr);
  const long mariadb_pid = std::atol(Flag(argc, argv, "mariadb-pid", nullptr).c_str());
  const int rounds = std::atoi(Flag(argc, argv, "rounds", "20").c_str());
  const auto length = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::atof(Flag(argc, argv, "seconds", "2").c_str())));
  const int concurrency = std::atoi(Flag(argc, argv, "concurrency", "32").c_str());
  const int channels = std::atoi(Flag(argc, argv, "channels", "4").c_str());

  // build/action first, then the peers in the order given.
  std::vector<std::unique_ptr<Target>> targets;
  targets.push_back(std::make_unique<Target>());
  targets[0]->name = "build/action";
  targets[0]->address = Flag(argc, argv, "target", nullptr);
  targets[0]->pid = std::atol(Flag(argc, argv, "server-pid", nullptr).c_str());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--peer=", 0) != 0) continue;
    const std::size_t a = arg.find(','), b = arg.rfind(',');
    if (a == std::string::npos || a == b) Die("--peer wants NAME,HOST:PORT,PID");
    auto t = std::make_unique<Target>();
    t->name = arg.substr(7, a - 7);
    t->address = arg.substr(a + 1, b - a - 1);
    t->pid = std::atol(arg.c_str() + b + 1);
    targets.push_back(std::move(t));
  }
  for (std::size_t k = 0; k < targets.size(); ++k) targets[k]->prefix = fmt::format("t{}-", k);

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
  for (auto& t : targets) StartCalls(t.get(), concurrency, channels);

  Target& service = *targets[0];
  int most_threads = 0;
  // One round of calls to `t`; counted in its side unless `counted` is false.
  auto grpc_round = [&](Target& t, bool counted) {
    CpuWatch cpu(t.pid, mariadb_pid);
    const auto end = Clock::now() + length;
    const double secs = std::chrono::duration<double>(t.calls->Run([&end](long) {
                          return Clock::now() < end;
                        })).count();
    if (&t == &service) most_threads = std::max(most_threads, Threads(t.pid));
    std::vector<Clock::duration> lat = t.calls->Latencies();
    long failed = 0;
    for (const auto& [what, n] : t.calls->Failures()) {
      t.failures[what] += n;
      failed += n;
    }
    t.answered_ok += static_cast<long>(lat.size()) - failed;
    const double rate = static_cast<double>(lat.size()) / secs;
    if (counted) {
      cpu.AddTo(&t.side);
      t.side.rows += static_cast<double>(lat.size());
      t.side.secs += secs;
      t.side.latencies.insert(t.side.latencies.end(), lat.begin(), lat.end());
      t.side.rates.push_back(rate);
    }
  };
  Side plain;
  std::string plain_tag;
  auto plain_round = [&](bool counted) {
    CpuWatch cpu(service.pid, mariadb_pid);
    Side scratch;
    const double rate = PlainRound(inserters, "p" + plain_tag, length, counted ? &plain : &scratch);
    if (counted) {
      cpu.AddTo(&plain);
      plain.rates.push_back(rate);
    }
  };
  // Side 0 is the plain loop, side k the target k - 1.
  const std::size_t sides = targets.size() + 1;
  auto run_side = [&](std::size_t k, bool counted) {
    if (k == 0) {
      plain_round(counted);
    } else {
      grpc_round(*targets[k - 1], counted);
    }
  };

  // Warm-up, not counted: the servers' connections and threads, MariaDB's
  // buffers.
  plain_tag = "w";
  for (auto& t : targets) t->tag = "w";
  for (std::size_t k = 0; k < sides; ++k) run_side(k, false);

  std::printf(
      "AddActionLog in storage mode 0, %d concurrent, to build/action and %zu peer(s), against a "
      "plain insert loop of %d threads (%d rounds of %.1f s per side, alternating)\n",
      concurrency, targets.size() - 1, concurrency, rounds,
      std::chrono::duration<double>(length).count());
  for (int round = 0; round < rounds; ++round) {
    plain_tag = fmt::format("r{}", round);
    for (auto& t : targets) t->tag = plain_tag;
    for (std::size_t i = 0; i < sides; ++i) run_side((round + i) % sides, true);
    std::printf("  round %2d: plain %7.0f rows/s", round + 1, plain.rates.back());
    for (auto& t : targets) std::printf("  %s %7.0f", t->name.c_str(), t->side.rates.back());
    std::printf(" calls/s\n");
    std::fflush(stdout);
  }
  // The rounds' ratios of build/action's rate to `base`'s, sorted.
  auto ratios_to = [&](const Side& base) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) r.push_back(service.side.rates[i] / base.rates[i]);
    std::sort(r.begin(), r.end());
    return r;
  };
  const std::vector<double> plain_ratios = ratios_to(plain);
  const double ratio = Median(plain_ratios);

  // Every call answered OK stored its row, once.
  Run(admin, fmt::format("USE `{}`", database));
  bool all_stored = true;
  std::vector<std::string> stored;
  for (auto& t : targets) {
    stored.push_back(StoredRows(admin, t->prefix));
    all_stored &= stored.back() == std::to_string(t->answered_ok);
  }

  long refused = 0, other = 0;
  for (auto& t : targets) {
    for (const auto& [what, n] : t->failures) {
      const bool busy = what.rfind(std::to_string(grpc::StatusCode::UNAVAILABLE) + " ", 0) == 0 ||
                        what.find("busy") != std::string::npos;
      (&*t == &service && busy ? refused : other) += n;
    }
  }
  std::printf("\n");
  std::printf(
      "  %-13s %7.0f rows/s   p50 %6.2f ms  p99 %6.2f ms  CPU per row: client %5.1f us, "
      "mariadbd %5.1f us  (cores: client %.2f, mariadbd %.2f)\n",
      "plain", plain.per_sec(), plain.Percentile(0.50), plain.Percentile(0.99),
      plain.us_per_row(plain.cpu), plain.us_per_row(plain.mariadb_cpu), plain.share(plain.cpu),
      plain.share(plain.mariadb_cpu));
  for (auto& t : targets) {
    Side& d = t->side;
    std::printf(
        "  %-13s %7.0f calls/s  p50 %6.2f ms  p99 %6.2f ms  CPU per call: client %5.1f us, "
        "server %5.1f us, mariadbd %5.1f us  (cores: client %.2f, server %.2f, mariadbd %.2f)\n",
        t->name.c_str(), d.per_sec(), d.Percentile(0.50), d.Percentile(0.99), d.us_per_row(d.cpu),
        d.us_per_row(d.server_cpu), d.us_per_row(d.mariadb_cpu), d.share(d.cpu),
        d.share(d.server_cpu), d.share(d.mariadb_cpu));
  }
  std::printf("  build/action / plain: calls/s %.3f (rounds %.2f-%.2f)\n", ratio,
              plain_ratios.front(), plain_ratios.back());
  // Against the peers: a target peer that was not run counts as missed.
  double rate_to_best = 0, cpu_to_sync = 0;
  bool rate_known = false;
  for (std::size_t k = 1; k < targets.size(); ++k) {
    Side& peer = targets[k]->side;
    const double rate = Median(ratios_to(peer));
    const double cpu =
        service.side.us_per_row(service.side.server_cpu) / peer.us_per_row(peer.server_cpu);
    std::printf("  build/action / %s: calls/s %.3f, server CPU per call %.3f\n",
                targets[k]->name.c_str(), rate, cpu);
    for (const char* name : kRatePeers) {
      if (targets[k]->name != name) continue;
      rate_to_best = rate_known ? std::min(rate_to_best, rate) : rate;
      rate_known = true;
    }
    if (targets[k]->name == kCpuPeer) cpu_to_sync = cpu;
  }
  const bool fast = rate_known && rate_to_best >= kMinRateRatio;
  const bool lean = cpu_to_sync > 0 && cpu_to_sync <= kMaxCpuRatio;
  std::printf("  target: calls/s >= %.2f of the faster of grpc-go and grpc++sync: %.3f %s\n",
              kMinRateRatio, rate_to_best, fast ? "ok" : "MISSED");
  std::printf("  target: server CPU per call <= %.2f of grpc++sync's: %.3f %s\n", kMaxCpuRatio,
              cpu_to_sync, lean ? "ok" : "MISSED");
  std::printf(
      "  refused by build/action for want of room (UNAVAILABLE, busy): %ld %s; "
      "other failures: %ld\n",
      refused, refused == 0 ? "(0 ok)" : "(MISSED: target 0)", other);
  for (auto& t : targets) {
    for (const auto& [what, n] : t->failures) {
      std::printf("    %s: %ld x %s\n", t->name.c_str(), n, what.c_str());
    }
  }
  for (std::size_t k = 0; k < targets.size(); ++k) {
    std::printf("  rows stored by the calls to %s: %s of %ld answered OK %s\n",
                targets[k]->name.c_str(), stored[k].c_str(), targets[k]->answered_ok,
                stored[k] == std::to_string(targets[k]->answered_ok) ? "(ok)" : "(MISMATCH)");
  }
  std::printf("  build/action threads at most %d\n", most_threads);
  mysql_close(admin);
  inserters.clear();
  return fast && lean && refused == 0 && other == 0 && all_stored ? 0 : 1;
}
