// The dev server: an HTTP server for operators with, in this order, the route
// list at "/" (also the answer to every path not listed), the health route
// reporting the readiness probes, the metrics route (when enabled, which
// switches metrics recording on) and the profiling routes (when enabled).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/observability/http_server.h"

namespace observability {

struct DevServerOptions {
  std::string host;  // empty: all interfaces
  int port = 0;
  std::string health_path;
  std::string metrics_path;
  bool enable_metrics = false;
  bool enable_pprof = false;
  HttpServerLimits limits;
};

// The route paths present with these options, in order.
std::vector<std::string> DevServerRoutes(const DevServerOptions& options);

// Logs "Starting dev http server at host:port" and serves. When the address
// cannot be bound, the reason is logged at the error level and nullptr is
// returned.
std::unique_ptr<BoundedHttpServer> StartDevServer(const DevServerOptions& options);

}  // namespace observability
