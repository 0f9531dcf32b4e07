// The "otlpgrpc" span exporter: each batch sent with the OTLP TraceService's
// Export call to the endpoint (host:port) without transport security, with
// the given headers as call metadata (keys in lower case) and a 10 s limit.
// The connection is made at the first export, so an unreachable collector
// does not delay start-up; a failed call is an error. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "service/observability/tracing/processor.h"

namespace telemetry {

std::unique_ptr<tracing::SpanExporter> NewOtlpGrpcExporter(
    const std::string& endpoint, const std::map<std::string, std::string>& headers,
    const std::string& service_name);

}  // namespace telemetry
