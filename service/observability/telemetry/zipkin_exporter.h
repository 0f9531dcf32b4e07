// The "zipkin" span exporter: each batch posted to the endpoint URL as a
// Zipkin v2 JSON array (10 s limit per batch; an answer other than 2xx is an
// error). Attributes become string tags; the status goes to the tags
// "otel.status_code" and, for an error, "error"; events become annotations.
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "service/observability/tracing/processor.h"

namespace telemetry {

std::unique_ptr<tracing::SpanExporter> NewZipkinExporter(const std::string& url,
                                                         const std::string& service_name);

}  // namespace telemetry
