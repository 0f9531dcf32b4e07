// The `DevServer` settings: the operator HTTP server with health, metrics and
// profiling routes. Left out of the file (a default-constructed DevServerConf,
// Enabled false), there is no dev server; a group that is present, even
// empty, takes the defaults of DevServerKeys and so switches it on.
#pragma once

#include <cstdint>
#include <string>

#include "service/config_loader/schema.h"

namespace observability {

struct DevServerConf {
  bool Enabled = false;
  // Address to listen on; empty: every interface.
  std::string Host;
  int64_t Port = 0;
  std::string MetricsPath;
  std::string HealthPath;
  // Serve the metrics route (and record metrics).
  bool EnableMetrics = false;
  // Serve the profiling routes.
  bool EnablePprof = false;
};

// The keys of the group, in the file's order.
config_loader::GroupOf<DevServerConf> DevServerKeys();

}  // namespace observability
