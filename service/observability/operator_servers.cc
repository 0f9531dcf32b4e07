/*
 * Copies the configured settings into server options, starts the servers that are switched on and
 * stores them in one process-wide list. An empty host or a cleared Enabled flag skips a server,
 * and a null result from a failed start is dropped, so callers are not told of it.
 */
#include "service/observability/operator_servers.h"

#include <memory>
#include <vector>

#include "service/observability/dev_server.h"
#include "service/observability/metrics_endpoint.h"

namespace observability {

namespace {

// Held for the life of the process, never destroyed.
void Keep(std::unique_ptr<BoundedHttpServer> server) {
  // Allocated and never freed, so no destructor stops a server during exit. The list has no lock:
  // calls must not overlap.
  static auto* servers = new std::vector<std::unique_ptr<BoundedHttpServer>>();
  if (server) servers->push_back(std::move(server));
}

}  // namespace

void StartMetricsEndpointOf(const PrometheusConf& conf) {
  if (conf.Host.empty()) return;
  MetricsEndpointOptions m;
  m.host = conf.Host;
  m.port = static_cast<int>(conf.Port);
  m.path = conf.Path;
  Keep(StartMetricsEndpoint(m));
}

void StartDevServerOf(const DevServerConf& conf) {
  if (!conf.Enabled) return;
  DevServerOptions d;
  d.host = conf.Host;
  d.port = static_cast<int>(conf.Port);
  d.health_path = conf.HealthPath;
  d.metrics_path = conf.MetricsPath;
  d.enable_metrics = conf.EnableMetrics;
  d.enable_pprof = conf.EnablePprof;
  Keep(StartDevServer(d));
}

void StartOperatorServers(const PrometheusConf& prometheus, const DevServerConf& dev_server) {
  StartMetricsEndpointOf(prometheus);
  StartDevServerOf(dev_server);
}

}  // namespace observability
