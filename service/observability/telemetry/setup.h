// The service's telemetry set-up: the process's tracer and the export of its
// spans, from the Telemetry settings. With Telemetry.Disabled nothing is set
// up. Otherwise the tracer samples with the parent-based ratio
// Telemetry.Sampler and, when Telemetry.Endpoint is set, sends finished spans
// in batches through the exporter Telemetry.Batcher names, with the resource
// "service.name" = Telemetry.Name. An exporter that cannot be created is
// logged at the error level and no span is exported; failed exports are
// logged as "[otel] error: %v". A shutdown hook flushes pending spans and
// stops the exporter. Runs once per distinct endpoint; thread-safe.
#pragma once

#include <memory>
#include <string>

#include "common/err/error.h"
#include "service/observability/telemetry/telemetry_conf.h"
#include "service/observability/tracing/processor.h"

namespace telemetry {

// The exporter for conf.Batcher at conf.Endpoint. Fails with "unknown
// exporter: %s" for a batcher it does not know and with the exporter's own
// error, such as "file exporter endpoint error: %s".
common::Result<std::unique_ptr<tracing::SpanExporter>> NewExporter(const TelemetryConf& conf,
                                                                   const std::string& service_name);

// `name` is the service's Name, which stands in for an empty Telemetry.Name.
void SetUp(const TelemetryConf& conf, const std::string& name);

}  // namespace telemetry
