// AddActionLog in storage mode 1 (every call posts to the log service) at N
// outstanding calls, against a plain libcurl loop posting the same body to the
// same sink with the same concurrency, in the same run. Reports calls per
// second, the ratio, the TCP connections the sink accepted, and the process
// CPU time per call (both sides and the sink: a steadier figure on a busy host).
//
// Usage: http_bench [--calls=10000] [--concurrency=32] [--rounds=5] [--only=plain|op]
// Standard output (the operation's log records) is sent to /dev/null; the
// report goes to standard error. Exit status 1 when a target is missed.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/http/sink.h"
#include "cmd/action/rpc/internal/logic/addactionloglogic.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int calls = 10000;
  int concurrency = 32;
  int rounds = 5;
  std::string only;  // "plain" or "op" runs one side alone (for profiling)
};

const std::string kBody =
    R"({"id":"3f1c2a9e-5b7d-4e21-9a0c-1d2e3f405162","subjectId":"u-1024","subjectName":"alice",)"
    R"("ip":"192.0.2.17","subjectAction":"login","objectId":"console","requestUrl":"/api/v1/login",)"
    R"("executeDate":"2024-05-06 07:08:09"})";

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of process CPU (all threads, sink included)
};

template <typename Work>
Timing RunThreads(const Options& o, Work work) {
  std::atomic<int> next{0};
  double cpu0 = ProcessCpuSeconds();
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < o.concurrency; ++t) {
    threads.emplace_back([&] {
      auto state = work.Start();
      while (next.fetch_add(1) < o.calls) work.Call(state);
      work.Finish(state);
    });
  }
  for (auto& th : threads) th.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessCpuSeconds() - cpu0};
}

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The plain loop: one easy handle per thread, reused for every post.
struct PlainCurl {
  std::string url;
  std::atomic<long>* failures;
  struct State {
    CURL* h;
    curl_slist* headers;
  };
  State Start() const {
    State s{curl_easy_init(), nullptr};
    s.headers = curl_slist_append(s.headers, "X-Source-Ip: 127.0.0.1");
    s.headers = curl_slist_append(s.headers, "Content-Type: application/json");
    curl_easy_setopt(s.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(s.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(s.h, CURLOPT_HTTPHEADER, s.headers);
    curl_easy_setopt(s.h, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(s.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
    curl_easy_setopt(s.h, CURLOPT_WRITEFUNCTION, &Discard);
    return s;
  }
  void Call(State& s) const {
    if (curl_easy_perform(s.h) != CURLE_OK) ++*failures;
  }
  void Finish(State& s) const {
    curl_easy_cleanup(s.h);
    curl_slist_free_all(s.headers);
  }
};

// The operation itself, one logic object per call as the server builds them.
struct Operation {
  const svc::ServiceContext* svc;
  std::atomic<long>* failures;
  struct State {
    action::AddActionLogRequest req;
  };
  State Start() const {
    State s;
    s.req.set_data(kBody);
    return s;
  }
  void Call(State& s) const {
    action::AddActionLogResponse resp;
    logic::AddActionLogLogic op(common::Context(), *svc);
    if (op.AddActionLog(s.req, &resp) || !resp.success()) ++*failures;
  }
  void Finish(State&) const {}
};

bool Flag(const char* arg, const char* name, int* out) {
  std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *out = std::atoi(arg + n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--only=", 7) == 0) {
      o.only = argv[i] + 7;
      if (o.only == "plain" || o.only == "op") continue;
    } else if (Flag(argv[i], "--calls=", &o.calls) ||
               Flag(argv[i], "--concurrency=", &o.concurrency) ||
               Flag(argv[i], "--rounds=", &o.rounds)) {
      continue;
    }
    {
      std::fprintf(stderr, "unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, STDOUT_FILENO);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  bench::HttpSink sink(R"({"code":200,"msg":"ok","data":true})");
  const std::string url = "http://127.0.0.1:" + std::to_string(sink.port()) + "/log/add";

  svc::ServiceContext svc;
  svc.Storage = svc::StorageMode::kLogService;
  // Every outstanding call gets a place: the bench measures an exchange's cost
  // at its own concurrency, past the service's kMaxLogServiceExchanges.
  svc.LogServiceExchanges = std::make_shared<common::Bulkhead>(o.concurrency, "log service busy");
  svc.Config.ThirdPartServerInfo.AddUrl = url;
  svc.Config.ThirdPartServerInfo.PostMethod = "POST";
  svc.Config.ThirdPartServerInfo.XSourceIp = "127.0.0.1";
  svc.Config.ThirdPartServerInfo.ContentType = "application/json";

  std::fprintf(stderr, "%d calls per phase, %d outstanding, %d rounds\n", o.calls, o.concurrency,
               o.rounds);
  std::fprintf(stderr, "%-6s %14s %12s %10s %14s %12s %10s %7s\n", "round", "plain calls/s",
               "plain conns", "plain cpu", "AddActionLog/s", "op conns", "op cpu", "ratio");
  std::vector<double> ratios, plain_cpus, op_cpus;
  long first_op_connections = -1;
  long failures_total = 0;
  for (int r = 1; r <= o.rounds; ++r) {
    std::atomic<long> failures{0};
    sink.ResetCounters();
    Timing plain;
    if (o.only != "op") plain = RunThreads(o, PlainCurl{url, &failures});
    long plain_conns = sink.accepted();
    sink.ResetCounters();
    Timing op;
    if (o.only != "plain") op = RunThreads(o, Operation{&svc, &failures});
    long op_conns = sink.accepted();
    if (first_op_connections < 0) first_op_connections = op_conns;
    failures_total += failures.load();
    double plain_rate = o.calls / plain.wall, op_rate = o.calls / op.wall;
    ratios.push_back(op_rate / plain_rate);
    plain_cpus.push_back(plain.cpu / o.calls * 1e6);
    op_cpus.push_back(op.cpu / o.calls * 1e6);
    std::fprintf(stderr, "%-6d %14.0f %12ld %8.1fus %14.0f %12ld %8.1fus %7.2f\n", r, plain_rate,
                 plain_conns, plain.cpu / o.calls * 1e6, op_rate, op_conns, op.cpu / o.calls * 1e6,
                 op_rate / plain_rate);
  }
  if (!o.only.empty()) return failures_total == 0 ? 0 : 1;  // one side alone: no comparison
  auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double median = median_of(ratios);
  std::fprintf(stderr, "median CPU per call: plain %.1fus, AddActionLog %.1fus\n",
               median_of(plain_cpus), median_of(op_cpus));
  bool ok = failures_total == 0 && first_op_connections <= o.concurrency && median >= 0.8;
  std::fprintf(
      stderr,
      "median ratio %.2f (target >= 0.80); connections for the first %d operation calls: %ld "
      "(target <= %d); failed calls: %ld -> %s\n",
      median, o.calls, first_op_connections, o.concurrency, failures_total, ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
