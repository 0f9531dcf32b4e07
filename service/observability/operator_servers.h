// The service set-up of the operator HTTP servers: the metrics endpoint (when
// Prometheus.Host is set) and the dev server (when DevServer.Enabled), kept
// until the process ends. A server that cannot listen is logged and left out;
// the service goes on. Call each once; the set-up starts the metrics endpoint
// first and the dev server last, after telemetry and the statistics report.
#pragma once

#include "service/observability/dev_server_conf.h"
#include "service/observability/prometheus_conf.h"

namespace observability {

void StartMetricsEndpointOf(const PrometheusConf& conf);
void StartDevServerOf(const DevServerConf& conf);

// Both, in that order (for tests).
void StartOperatorServers(const PrometheusConf& prometheus, const DevServerConf& dev_server);

}  // namespace observability
