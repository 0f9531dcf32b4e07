#include "service/envelope/chain_assembly.h"

namespace envelope {

common::Result<Chain> AssembleChain(const RpcServerConf& conf) {
  Chain chain;
  // Each position adds its unary and stream links here, in this order, when
  // its switch is on; none is built yet.
  //   1 tracing                     conf.Middlewares.Trace         (unary, stream)
  //   2 recovery                    conf.Middlewares.Recover       (unary, stream)
  //   3 statistics, per-call log    conf.Middlewares.Stat          (unary)
  //   4 metrics                     conf.Middlewares.Prometheus    (unary)
  //   5 breaker                     conf.Middlewares.Breaker       (unary, stream)
  //   6 load shedding               conf.CpuThreshold > 0          (unary)
  //   7 call time-out               conf.Timeout > 0               (unary)
  //   8 token check                 conf.Auth                      (unary, stream)
  (void)conf;
  return {std::move(chain), {}};
}

}  // namespace envelope
