// Bench-only server: the real envelope (the default chain of links, load
// shedding on at CpuThreshold 900 and the process's CPU sampler) in front of
// one service, "bench.Overload", whose method "Burn" spends a fixed amount
// of the calling thread's CPU time and answers an empty response. It exists
// only in this benchmark; build/action never serves it.
//
// Every 100 ms it appends "<unix ms> <smoothed CPU usage>" to <cpu-log>, the
// estimate the shedder sees.
//
// Usage: overload_server <host:port> <cpu-log> [burn-us=2000] [log-path]
//   The per-call log goes to standard output, or to files under log-path.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "api/proto/action.pb.h"
#include "service/envelope/rpc_server.h"
#include "service/observability/cpu/cpu_sampler.h"

namespace {

int64_t ThreadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Spins until this thread has used `us` microseconds of CPU time, so the
// cost stays the same when the thread is preempted.
void Burn(int64_t us) {
  const int64_t until = ThreadCpuNanos() + us * 1000;
  volatile uint64_t x = 1;
  while (ThreadCpuNanos() < until) {
    for (int i = 0; i < 200; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  }
}

void WriteCpuLog(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (;;) {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    std::fprintf(f, "%lld %lld\n", static_cast<long long>(ms),
                 static_cast<long long>(observability::CpuUsage()));
    std::fflush(f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s <host:port> <cpu-log> [burn-us] [log-path]\n", argv[0]);
    return 2;
  }
  const int64_t burn_us = argc > 3 ? std::atoll(argv[3]) : 2000;
  envelope::RpcServerConf conf;
  conf.Name = "overload.bench";
  conf.ListenOn = argv[1];
  conf.CpuThreshold = 900;
  if (argc > 4) {
    conf.Log.Mode = "file";
    conf.Log.Path = argv[4];
  }

  std::thread(WriteCpuLog, std::string(argv[2])).detach();
  auto server = envelope::RpcServer::MustNew(conf, [burn_us](envelope::ServiceRegistrar& r) {
    envelope::ServiceDesc desc;
    desc.name = "bench.Overload";
    desc.methods.push_back(envelope::MakeUnaryMethod<action::Request, action::Response>(
        "Burn", [burn_us](const common::Context&, const action::Request&, action::Response*) {
          Burn(burn_us);
          return common::Error();
        }));
    r.RegisterService(std::move(desc));
  });
  common::Error err = server->Start();
  if (err) std::fprintf(stderr, "%s\n", err.text().c_str());
  return err ? 1 : 0;
}
