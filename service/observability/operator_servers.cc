#include "service/observability/operator_servers.h"

#include <memory>

#include "service/observability/dev_server.h"
#include "service/observability/metrics_endpoint.h"

namespace observability {

void StartOperatorServers(const envelope::RpcServerConf& conf) {
  // Held for the life of the process, never destroyed.
  static auto* servers = new std::vector<std::unique_ptr<BoundedHttpServer>>();
  if (!conf.Prometheus.Host.empty()) {
    MetricsEndpointOptions m;
    m.host = conf.Prometheus.Host;
    m.port = static_cast<int>(conf.Prometheus.Port);
    m.path = conf.Prometheus.Path;
    if (auto s = StartMetricsEndpoint(m)) servers->push_back(std::move(s));
  }
  if (conf.DevServer.Enabled) {
    DevServerOptions d;
    d.host = conf.DevServer.Host;
    d.port = static_cast<int>(conf.DevServer.Port);
    d.health_path = conf.DevServer.HealthPath;
    d.metrics_path = conf.DevServer.MetricsPath;
    d.enable_metrics = conf.DevServer.EnableMetrics;
    d.enable_pprof = conf.DevServer.EnablePprof;
    if (auto s = StartDevServer(d)) servers->push_back(std::move(s));
  }
}

}  // namespace observability
