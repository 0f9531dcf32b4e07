// The "otlphttp" span exporter: each batch posted as an OTLP export request
// (protobuf, "application/x-protobuf") to http://<endpoint><path>, where the
// endpoint is host:port and the path "/v1/traces" unless set, with the given
// extra headers. 10 s limit per batch; an answer other than 2xx is an error.
// Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "service/observability/tracing/processor.h"

namespace telemetry {

std::unique_ptr<tracing::SpanExporter> NewOtlpHttpExporter(
    const std::string& endpoint, const std::string& path,
    const std::map<std::string, std::string>& headers, const std::string& service_name);

}  // namespace telemetry
