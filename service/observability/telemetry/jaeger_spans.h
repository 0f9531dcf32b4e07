// Spans as the Jaeger Thrift model carries them: ids as big-endian 64-bit
// halves, times in microseconds, attributes as typed tags plus "span.kind"
// (for server and client spans), "otel.status_code", "otel.status_description"
// and "error" = true for a failed span; events as logs whose first field is
// "event" = the event's name.
#pragma once

#include <string>
#include <vector>

#include "jaeger/jaeger_types.h"
#include "service/observability/tracing/span.h"

namespace telemetry {

jaeger::Span JaegerSpan(const tracing::SpanData& span);
jaeger::Batch JaegerBatch(std::vector<jaeger::Span> spans, const std::string& service_name);

}  // namespace telemetry
