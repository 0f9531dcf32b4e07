// The "jaeger" span exporter. For an endpoint "udp://host:port" (host
// default "localhost", port default 6831) it speaks the Jaeger agent
// protocol: each batch is sent as the agent's emitBatch call in the Thrift
// compact protocol, one UDP datagram per call, a batch split so that no
// datagram exceeds 65000 bytes (a single span that does not fit is dropped
// with an error). Any other endpoint is the URL of a Jaeger collector: each
// batch is posted there in the Thrift binary protocol ("application/x-thrift",
// 10 s limit; an answer other than 2xx is an error). Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "common/err/error.h"
#include "service/observability/tracing/processor.h"

namespace telemetry {

// Largest datagram sent to an agent.
inline constexpr size_t kJaegerMaxPacket = 65000;

// Fails when a udp:// endpoint has no valid port.
common::Result<std::unique_ptr<tracing::SpanExporter>> NewJaegerExporter(
    const std::string& endpoint, const std::string& service_name);

}  // namespace telemetry
