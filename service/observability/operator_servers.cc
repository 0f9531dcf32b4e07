#include "service/observability/operator_servers.h"

#include <memory>
#include <vector>

#include "service/observability/dev_server.h"
#include "service/observability/metrics_endpoint.h"

namespace observability {

namespace {

// Held for the life of the process, never destroyed.
void Keep(std::unique_ptr<BoundedHttpServer> server) {
  static auto* servers = new std::vector<std::unique_ptr<BoundedHttpServer>>();
  if (server) servers->push_back(std::move(server));
}

}  // namespace

void StartMetricsEndpointOf(const envelope::RpcServerConf& conf) {
  if (conf.Prometheus.Host.empty()) return;
  MetricsEndpointOptions m;
  m.host = conf.Prometheus.Host;
  m.port = static_cast<int>(conf.Prometheus.Port);
  m.path = conf.Prometheus.Path;
  Keep(StartMetricsEndpoint(m));
}

void StartDevServerOf(const envelope::RpcServerConf& conf) {
  if (!conf.DevServer.Enabled) return;
  DevServerOptions d;
  d.host = conf.DevServer.Host;
  d.port = static_cast<int>(conf.DevServer.Port);
  d.health_path = conf.DevServer.HealthPath;
  d.metrics_path = conf.DevServer.MetricsPath;
  d.enable_metrics = conf.DevServer.EnableMetrics;
  d.enable_pprof = conf.DevServer.EnablePprof;
  Keep(StartDevServer(d));
}

void StartOperatorServers(const envelope::RpcServerConf& conf) {
  StartMetricsEndpointOf(conf);
  StartDevServerOf(conf);
}

}  // namespace observability
