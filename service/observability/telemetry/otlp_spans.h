// Spans as the OTLP trace protocol carries them: one export request per
// batch, holding one resource (with "service.name") and one scope with the
// spans, their ids, kind, times, attributes, events and status.
#pragma once

#include <string>
#include <vector>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "service/observability/tracing/span.h"

namespace telemetry {

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest OtlpRequest(
    const std::vector<tracing::SpanData>& spans, const std::string& service_name);

}  // namespace telemetry
