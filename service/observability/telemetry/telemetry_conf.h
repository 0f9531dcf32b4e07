// The `Telemetry` settings: the tracer's sampling and where finished spans are
// exported. Left out of the file (a default-constructed TelemetryConf), the
// tracer samples nothing and exports nothing; a group that is present takes
// the defaults of TelemetryKeys.
#pragma once

#include <map>
#include <string>

#include "service/config_loader/schema.h"

namespace telemetry {

struct TelemetryConf {
  // The resource "service.name"; empty: the server's Name.
  std::string Name;
  // Where the exporter sends spans; empty: no export.
  std::string Endpoint;
  // Parent-based sampling ratio, 0 to 1.
  double Sampler = 0;
  // The exporter: jaeger, zipkin, otlpgrpc, otlphttp or file.
  std::string Batcher;
  // Extra call metadata (otlpgrpc) or header lines (otlphttp) of every export.
  std::map<std::string, std::string> OtlpHeaders;
  // The URL path of otlphttp exports; empty: the exporter's own.
  std::string OtlpHttpPath;
  // No tracer set up at all.
  bool Disabled = false;
};

// The keys of the group, in the file's order. OtlpHeaders refuses a header
// that neither exporter could send.
config_loader::GroupOf<TelemetryConf> TelemetryKeys();

}  // namespace telemetry
