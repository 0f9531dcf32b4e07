// The process's one metrics registry and the families the service records
// into (times in whole milliseconds). Everything is registered on first use;
// recording is a no-op until EnableMetrics() (metrics_switch.h).
#pragma once

#include "service/observability/metrics_family.h"
#include "service/observability/metrics_registry.h"
#include "service/observability/metrics_switch.h"

namespace observability {

MetricsRegistry& DefaultRegistry();

// Label method.
HistogramVec& RpcServerRequestsDuration();  // rpc_server_requests_duration_ms
// Labels method, code.
CounterVec& RpcServerRequestsCode();  // rpc_server_requests_code_total
// Label command.
HistogramVec& SqlClientRequestsDuration();  // sql_client_requests_duration_ms
// Labels command, error.
CounterVec& SqlClientRequestsError();  // sql_client_requests_error_total
// Label command.
HistogramVec& RedisClientRequestsDuration();  // redis_client_requests_duration_ms
// Labels command, error.
CounterVec& RedisClientRequestsError();  // redis_client_requests_error_total

// Removes the service's families from the registry (a shutdown hook); the
// process metrics stay. Recording into removed families is harmless: they are
// no longer exposed.
void RemoveMetricFamilies();

}  // namespace observability
