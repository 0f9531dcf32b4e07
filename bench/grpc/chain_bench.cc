// The envelope's unary chain in process, without the gRPC library: the CPU
// time of one trivial call through each link alone and through the full
// default chain (per-call line written to a file), and of a call the breaker
// refuses, against a call through no link at all. Shows where the envelope's
// share of a call's cost goes, free of the transport's noise.
// Usage: chain_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "api/proto/action.pb.h"
#include "service/envelope/chain_assembly.h"
#include "service/envelope/server_conf.h"
#include "service/logging/logging.h"

namespace {

constexpr const char* kMethod = "/action.Action/Ping";
// An unsampled caller, as most calls of a busy service are.
constexpr const char* kTraceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00";

common::Context CallContext() {
  auto info = std::make_shared<common::CallInfo>();
  info->method = kMethod;
  info->peer = "127.0.0.1:40000";
  info->metadata.emplace("traceparent", kTraceparent);
  info->metadata.emplace("user-agent", "grpc-c++/1.51.1 grpc-c/29.0.0 (linux; chttp2)");
  return common::Context::ForCall(info, common::Context::Clock::time_point::max());
}

// Only the links named on; the log in file mode under a scratch directory.
envelope::RpcServerConf Conf(bool trace, bool recover, bool stat, bool metrics, bool breaker,
                             bool timeout) {
  envelope::RpcServerConf conf;
  conf.Name = "chain-bench";
  conf.ListenOn = "127.0.0.1:0";
  conf.Middlewares.Trace = trace;
  conf.Middlewares.Recover = recover;
  conf.Middlewares.Stat = stat;
  conf.Middlewares.Prometheus = metrics;
  conf.Middlewares.Breaker = breaker;
  conf.Timeout = timeout ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0);
  conf.CpuThreshold = 0;
  return conf;
}

// The directory of the per-call lines, made by the first chain; removed at the end.
std::string& LogDir() {
  static std::string dir;
  return dir;
}

void SetUpLog() {
  if (!LogDir().empty()) return;
  char dir[] = "/tmp/chain-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  LogDir() = dir;
  logging::LogConf log;
  log.Mode = "file";
  log.Path = LogDir() + "/logs";
  log.Level = "info";
  if (common::Error err = logging::SetUp(log)) std::abort();
}

// One call after another on this thread; the handler answers at once and
// never blocks, so no link hands the call off.
void RunChain(benchmark::State& state, const envelope::RpcServerConf& conf, bool fail) {
  SetUpLog();
  common::Result<envelope::Chain> chain = envelope::AssembleChain(conf);
  if (!chain.ok()) {
    state.SkipWithError(chain.error().text().c_str());
    return;
  }
  auto response = std::make_shared<action::Response>();
  const common::Error failure = common::Error::Status(grpc::StatusCode::INTERNAL, "failed");
  envelope::UnaryNext run = chain->BindUnary(
      {nullptr, kMethod},
      [&](const common::Context&, const envelope::MessagePtr&) -> envelope::UnaryResult {
        if (fail) return {nullptr, failure};
        return {response, {}};
      },
      /*final_may_block=*/false);
  const common::Context ctx = CallContext();
  const envelope::MessagePtr req = std::make_shared<action::Request>();
  int64_t answered = 0;
  for (auto _ : state) {
    run(ctx, req, envelope::UnaryDone([&answered](envelope::UnaryResult) { ++answered; }));
  }
  if (answered != state.iterations()) state.SkipWithError("a call was not answered");
}

void BM_NoLink(benchmark::State& s) { RunChain(s, Conf(0, 0, 0, 0, 0, 0), false); }
void BM_Tracing(benchmark::State& s) { RunChain(s, Conf(1, 0, 0, 0, 0, 0), false); }
void BM_Recovery(benchmark::State& s) { RunChain(s, Conf(0, 1, 0, 0, 0, 0), false); }
void BM_StatLine(benchmark::State& s) { RunChain(s, Conf(0, 0, 1, 0, 0, 0), false); }
void BM_Metrics(benchmark::State& s) { RunChain(s, Conf(0, 0, 0, 1, 0, 0), false); }
void BM_Breaker(benchmark::State& s) { RunChain(s, Conf(0, 0, 0, 0, 1, 0), false); }
void BM_Timeout(benchmark::State& s) { RunChain(s, Conf(0, 0, 0, 0, 0, 1), false); }
void BM_DefaultChain(benchmark::State& s) { RunChain(s, Conf(1, 1, 1, 1, 1, 1), false); }
// Every call fails, so the breaker soon refuses nearly all of them.
void BM_DefaultChainBreakerRefusing(benchmark::State& s) {
  RunChain(s, Conf(1, 1, 1, 1, 1, 1), true);
}

BENCHMARK(BM_NoLink);
BENCHMARK(BM_Tracing);
BENCHMARK(BM_Recovery);
BENCHMARK(BM_StatLine);
BENCHMARK(BM_Metrics);
BENCHMARK(BM_Breaker);
BENCHMARK(BM_Timeout);
BENCHMARK(BM_DefaultChain);
BENCHMARK(BM_DefaultChainBreakerRefusing);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!LogDir().empty()) {
    (void)logging::Close();
    std::error_code ec;
    std::filesystem::remove_all(LogDir(), ec);
  }
  return 0;
}
