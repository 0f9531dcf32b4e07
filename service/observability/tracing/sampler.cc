#include "service/observability/tracing/sampler.h"

namespace tracing {

ParentRatioSampler::ParentRatioSampler(double ratio) {
  if (ratio >= 1) {
    all_ = true;
  } else if (ratio > 0) {
    threshold_ = static_cast<uint64_t>(ratio * 9223372036854775808.0);  // ratio * 2^63
  }
}

bool ParentRatioSampler::ShouldSample(const common::TraceIds& parent,
                                      const TraceId& trace_id) const {
  if (parent.valid()) return parent.sampled;
  if (all_) return true;
  // The last 8 bytes of the trace id, big-endian, without their top bit.
  uint64_t x = 0;
  for (int i = 8; i < 16; ++i) x = x << 8 | trace_id[i];
  return (x >> 1) < threshold_;
}

}  // namespace tracing
