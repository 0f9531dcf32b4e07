#include "service/envelope/chain_assembly.h"

#include "service/envelope/links/auth_link.h"
#include "service/envelope/links/shedding_link.h"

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
  if (conf.CpuThreshold > 0) {
    chain.AddUnary(
        std::make_shared<SheddingLink>(SheddingLink::Options{.cpu_threshold = conf.CpuThreshold}));
  }
  if (conf.Auth) {
    common::Result<std::shared_ptr<AuthLink>> auth = AuthLink::New(conf);
    if (!auth.ok()) return {{}, auth.err};
    chain.AddUnary(auth.value);
    chain.AddStream(auth.value);
  }
  return {std::move(chain), {}};
}

}  // namespace envelope
