// Posting one encoded batch of spans to a collector over HTTP, for the
// exporters that speak HTTP (Zipkin, OTLP, Jaeger collector): a 10 s limit,
// nothing retried, and an answer other than 2xx is an error. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/err/error.h"

namespace telemetry {

// `exporter` names the exporter in error texts; `headers` are further request
// header lines ("Name: value").
common::Error PostSpans(std::string_view exporter, const std::string& url,
                        const std::string& content_type, const std::string& body,
                        const std::vector<std::string>& headers = {});

}  // namespace telemetry
