/*
 * Builds one table of paths and handlers from the options and serves it through a single dispatch
 * function, which the HTTP server calls for GET and POST alike. The same table yields the JSON
 * route list, so what is listed and what is served stay in step. Metrics recording is switched on
 * before the server starts, and a failed bind leaves the caller with a null server.
 */
#include "service/observability/dev_server.h"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "service/logging/logging.h"
#include "service/observability/metrics.h"
#include "service/observability/metrics_endpoint.h"
#include "service/observability/pprof.h"
#include "service/observability/readiness.h"

namespace observability {

namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One probe that is not ready is enough for a 503; the loop still goes on, so the body names every
// probe. Without probes the answer is OK.
void Health(const httplib::Request&, httplib::Response& res) {
  auto probes = ReadinessProbes();
  bool ready = true;
  std::string lines;
  for (const auto& p : probes) {
    ready = ready && p->ready();
    lines += p->name() + (p->ready() ? " is ready\n" : " is not ready\n");
  }
  if (ready) return res.set_content("OK", "text/plain; charset=utf-8");
  res.status = 503;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content("Service Unavailable\n" + lines + "\n", "text/plain; charset=utf-8");
}

std::vector<std::pair<std::string, Handler>> Routes(const DevServerOptions& o) {
  std::vector<std::pair<std::string, Handler>> routes;
  // Must stay first: StartDevServer sets its handler through front(), and dispatch falls back to
  // it.
  routes.emplace_back("/", nullptr);  // the route list, filled in below
  routes.emplace_back(o.health_path, Health);
  if (o.enable_metrics) routes.emplace_back(o.metrics_path, ServeMetrics);
  if (o.enable_pprof) {
    routes.emplace_back(std::string(kPprofPrefix), PprofIndex);
    routes.emplace_back(std::string(kPprofPrefix) + "cmdline", PprofCmdline);
    routes.emplace_back(std::string(kPprofPrefix) + "profile", PprofProfile);
    routes.emplace_back(std::string(kPprofPrefix) + "symbol", PprofSymbol);
    routes.emplace_back(std::string(kPprofPrefix) + "trace", PprofTrace);
  }
  return routes;
}

}  // namespace

std::vector<std::string> DevServerRoutes(const DevServerOptions& options) {
  std::vector<std::string> paths;
  for (const auto& [path, handler] : Routes(options)) paths.push_back(path);
  return paths;
}

std::unique_ptr<BoundedHttpServer> StartDevServer(const DevServerOptions& options) {
  if (options.enable_metrics) EnableMetrics();
  std::string addr = fmt::format("{}:{}", options.host, options.port);
  logging::Infof("Starting dev http server at {}", addr);

  auto routes = Routes(options);
  std::string list = nlohmann::json(DevServerRoutes(options)).dump();
  // Set before dispatch copies the table; a copy taken earlier would hold an empty handler, and
  // calling that throws.
  routes.front().second = [list](const httplib::Request&, httplib::Response& res) {
    res.set_content(list, "application/json; charset=utf-8");
  };
  bool pprof = options.enable_pprof;
  // Captures copies, since it runs on the server's threads after this function has returned.
  auto dispatch = [routes, pprof](const httplib::Request& req, httplib::Response& res) {
    // An exact route first (the first one added wins), then the profile
    // subtree, then the catch-all route list.
    for (const auto& [path, handler] : routes) {
      if (req.path == path) return handler(req, res);
    }
    if (pprof && req.path.starts_with(kPprofPrefix)) return PprofUnknown(req, res);
    routes.front().second(req, res);
  };

  auto server = std::make_unique<BoundedHttpServer>(options.limits);
  server->Get(".*", dispatch);
  server->Post(".*", dispatch);
  // The log line above keeps the host as configured, so an empty one shows there as ":6060".
  std::string host = options.host.empty() ? "0.0.0.0" : options.host;
  if (common::Error err = server->Start(host, options.port)) {
    logging::Error(err.text());
    return nullptr;
  }
  return server;
}

}  // namespace observability
