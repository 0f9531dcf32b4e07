// The service set-up of the operator HTTP servers: the metrics endpoint (when
// Prometheus.Host is set) and the dev server (when DevServer.Enabled), started
// in this order and kept until the process ends. A server that cannot listen
// is logged and left out; the service goes on. Call once.
#pragma once

#include "service/envelope/server_conf.h"

namespace observability {

void StartOperatorServers(const envelope::RpcServerConf& conf);

}  // namespace observability
