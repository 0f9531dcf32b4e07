/*
 * Switches recording on and serves the registry's text over HTTP at one configured path. The
 * server sends every GET and POST to one handler, which compares the path and either answers 404
 * or passes the request to ServeMetrics. The text is built anew for each request.
 */
#include "service/observability/metrics_endpoint.h"

#include <fmt/format.h>

#include "service/logging/logging.h"
#include "service/observability/metrics.h"

namespace observability {

void ServeMetrics(const httplib::Request&, httplib::Response& res) {
  // The copy supplies the terminating null that c_str() promises and a string_view does not.
  res.set_content(DefaultRegistry().Text(), std::string(kMetricsContentType).c_str());
}

std::unique_ptr<BoundedHttpServer> StartMetricsEndpoint(const MetricsEndpointOptions& options) {
  EnableMetrics();
  std::string addr = fmt::format("{}:{}", options.host, options.port);
  logging::Infof("Starting prometheus agent at {}", addr);
  auto server = std::make_unique<BoundedHttpServer>(options.limits);
  std::string path = options.path;
  auto route = [path](const httplib::Request& req, httplib::Response& res) {
    // Comparing here takes the configured path literally, not as a route pattern like the ".*"
    // below.
    if (req.path != path) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    ServeMetrics(req, res);
  };
  server->Get(".*", route);
  server->Post(".*", route);
  // An error converts to true; returning then destroys the server that failed to start.
  if (common::Error err = server->Start(options.host, options.port)) {
    logging::Error(err.text());
    return nullptr;
  }
  return server;
}

}  // namespace observability
