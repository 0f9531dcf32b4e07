// The envelope's chain as the server settings switch it on. Unary links,
// outermost first: tracing (Middlewares.Trace), recovery (Middlewares.Recover),
// statistics and per-call log line (Middlewares.Stat), metrics
// (Middlewares.Prometheus), breaker (Middlewares.Breaker), load shedding
// (CpuThreshold > 0), call time-out (Timeout > 0), token check (Auth).
// Stream links: tracing, recovery, breaker, token check.
#pragma once

#include <memory>

#include "common/err/error.h"
#include "service/envelope/chain.h"
#include "service/envelope/links/call_stats.h"
#include "service/envelope/server_conf.h"

namespace envelope {

// Fails when a link cannot be built (for example the token check's Redis client).
// The statistics link records into `stats`.
common::Result<Chain> AssembleChain(const RpcServerConf& conf, std::shared_ptr<CallStats> stats);
// The same with call statistics of its own, named after ListenOn.
common::Result<Chain> AssembleChain(const RpcServerConf& conf);

}  // namespace envelope
