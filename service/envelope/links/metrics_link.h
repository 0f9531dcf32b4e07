// Metrics: each call's duration in whole milliseconds goes to
// rpc_server_requests_duration_ms{method} and its status code to
// rpc_server_requests_code_total{method, code}. A fault passing through is not
// recorded. Nothing is done while metrics are switched off. Thread-safe; the
// families are found once, and recording takes no lock but the family's
// shared one and builds no label text.
#pragma once

#include "service/envelope/chain.h"
#include "service/observability/metrics.h"

namespace envelope {

class MetricsLink final : public UnaryLink {
 public:
  MetricsLink();
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }

 private:
  observability::HistogramVec& duration_;
  observability::CounterVec& codes_;
};

}  // namespace envelope
