// The standard process metrics, read from /proc at each collection: CPU
// seconds, resident and virtual memory, open and maximum file descriptors,
// start time and the number of threads. A figure that cannot be read is left
// out. Thread-safe.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

namespace observability {

class ProcessMetrics : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override;
};

}  // namespace observability
