// The metrics endpoint: an HTTP server that serves the text exposition of the
// process's metrics registry at one path and answers 404 elsewhere. Starting
// it switches metrics recording on for good.
#pragma once

#include <memory>
#include <string>

#include "service/observability/http_server.h"

namespace observability {

struct MetricsEndpointOptions {
  std::string host;
  int port = 0;
  std::string path;
  HttpServerLimits limits;
};

// Logs "Starting prometheus agent at host:port" and serves. When the address
// cannot be bound, the reason is logged at the error level and nullptr is
// returned (metrics stay switched on, as the endpoint was asked for).
std::unique_ptr<BoundedHttpServer> StartMetricsEndpoint(const MetricsEndpointOptions& options);

// The route answering the exposition of the process's registry.
void ServeMetrics(const httplib::Request& req, httplib::Response& res);

}  // namespace observability
