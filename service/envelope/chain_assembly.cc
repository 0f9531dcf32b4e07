#include "service/envelope/chain_assembly.h"

#include <chrono>

#include "service/envelope/links/auth_link.h"
#include "service/envelope/links/breaker_link.h"
#include "service/envelope/links/metrics_link.h"
#include "service/envelope/links/recovery_link.h"
#include "service/envelope/links/shedding_link.h"
#include "service/envelope/links/stat_link.h"
#include "service/envelope/links/timeout_link.h"
#include "service/envelope/links/tracing_link.h"
#include "service/envelope/operation_threads.h"

namespace envelope {

common::Result<Chain> AssembleChain(const RpcServerConf& conf, std::shared_ptr<CallStats> stats) {
  Chain chain;
  const MiddlewaresConf& m = conf.Middlewares;
  const OperationRoom room = OperationRoomOf(conf);
  // 1 tracing (unary, stream)
  if (m.Trace) {
    auto link = std::make_shared<TracingLink>();
    chain.AddUnary(link);
    chain.AddStream(link);
  }
  // 2 recovery (unary, stream)
  if (m.Recover) {
    auto link = std::make_shared<RecoveryLink>();
    chain.AddUnary(link);
    chain.AddStream(link);
  }
  // 3 statistics and per-call log line (unary)
  if (m.Stat) chain.AddUnary(std::make_shared<StatLink>(m.StatConf, stats));
  // 4 metrics (unary)
  if (m.Prometheus) chain.AddUnary(std::make_shared<MetricsLink>());
  // 5 breaker (unary, stream)
  if (m.Breaker) {
    auto link = std::make_shared<BreakerLink>();
    chain.AddUnary(link);
    chain.AddStream(link);
  }
  // 6 load shedding (unary); a dropped call counts in the call statistics
  if (conf.CpuThreshold > 0) {
    SheddingLink::Options options;
    options.cpu_threshold = conf.CpuThreshold;
    options.count_drop = [stats] { stats->AddDrop(); };
    chain.AddUnary(std::make_shared<SheddingLink>(std::move(options)));
  }
  // 7 call time-out (unary): the operations run on its tasks
  if (room.threads == OperationThreads::kTimeoutTasks) {
    chain.AddUnary(std::make_shared<TimeoutLink>(conf.Timeout, room.at_once));
  }
  // 8 token check (unary, stream), on the threads of the operations
  if (conf.Auth) {
    const int max_lookups = room.threads == OperationThreads::kTimeoutTasks
                                ? kMaxTokenLookups
                                : kMaxTokenLookupsOnWorkers;
    common::Result<std::shared_ptr<AuthLink>> auth =
        AuthLink::New(conf.Redis, conf.StrictControl, max_lookups);
    if (!auth.ok()) return auth.error();
    chain.AddUnary(*auth);
    chain.AddStream(*auth);
  }
  return chain;
}

common::Result<Chain> AssembleChain(const RpcServerConf& conf) {
  return AssembleChain(conf, std::make_shared<CallStats>(conf.ListenOn));
}

}  // namespace envelope
