// Standard process metrics read from /proc at each exposition: CPU seconds,
// resident and virtual memory, open and maximum file descriptors, start time.
// A figure that cannot be read is left out.
#pragma once

#include <string>

#include "service/observability/metrics_family.h"

namespace observability {

class ProcessMetrics : public MetricFamily {
 public:
  // Registered under this name; every family it writes starts with "process_".
  const std::string& name() const override;
  void WriteText(std::string* out) const override;
};

}  // namespace observability
