// The parent-based ratio sampler: a span whose parent is known follows the
// parent's sampled flag; a root span is sampled when its trace identifier
// falls under the ratio (1 samples everything, 0 nothing).
#pragma once

#include <cstdint>

#include "common/context/context.h"
#include "service/observability/tracing/ids.h"

namespace tracing {

class ParentRatioSampler {
 public:
  explicit ParentRatioSampler(double ratio);
  // `parent` is not valid() for a root span.
  bool ShouldSample(const common::TraceIds& parent, const TraceId& trace_id) const;

 private:
  bool all_ = false;
  uint64_t threshold_ = 0;  // sampled when the trace id's low 63 bits are below
};

}  // namespace tracing
