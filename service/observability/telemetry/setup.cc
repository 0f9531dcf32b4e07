#include "service/observability/telemetry/setup.h"

#include <mutex>
#include <set>

#include "service/logging/logging.h"
#include "service/observability/telemetry/file_exporter.h"
#include "service/observability/telemetry/jaeger_exporter.h"
#include "service/observability/telemetry/otlp_grpc_exporter.h"
#include "service/observability/telemetry/otlp_http_exporter.h"
#include "service/observability/telemetry/zipkin_exporter.h"
#include "service/observability/tracing/tracer.h"
#include "service/registration/hooks.h"

namespace telemetry {

common::Result<std::unique_ptr<tracing::SpanExporter>> NewExporter(
    const TelemetryConf& conf, const std::string& service_name) {
  const std::string& batcher = conf.Batcher;
  if (batcher == "jaeger") return NewJaegerExporter(conf.Endpoint, service_name);
  if (batcher == "zipkin") return NewZipkinExporter(conf.Endpoint, service_name);
  if (batcher == "otlpgrpc") {
    return NewOtlpGrpcExporter(conf.Endpoint, conf.OtlpHeaders, service_name);
  }
  if (batcher == "otlphttp") {
    return NewOtlpHttpExporter(conf.Endpoint, conf.OtlpHttpPath, conf.OtlpHeaders, service_name);
  }
  if (batcher == "file") return NewFileExporter(conf.Endpoint, service_name);
  return common::Error::New("unknown exporter: " + batcher);
}

void SetUp(const TelemetryConf& conf, const std::string& name) {
  if (conf.Disabled) return;
  static std::mutex mu;
  static auto* set_up = new std::set<std::string>;  // endpoints set up so far
  std::lock_guard<std::mutex> lock(mu);
  if (set_up->count(conf.Endpoint) != 0) return;

  std::shared_ptr<tracing::SpanProcessor> processor;
  if (!conf.Endpoint.empty()) {
    auto exporter = NewExporter(conf, conf.Name.empty() ? name : conf.Name);
    if (!exporter.ok()) {
      logging::Error(exporter.error().text());
    } else {
      processor = std::make_shared<tracing::BatchProcessor>(
          std::move(*exporter), tracing::BatchProcessor::Options{},
          [](const common::Error& err) { logging::Errorf("[otel] error: {}", err.text()); });
    }
  }
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(conf.Sampler, processor));
  if (processor) lifecycle::AddShutdownHook([processor] { processor->Shutdown(); });
  // A failed exporter may be tried again by a later set-up.
  if (conf.Endpoint.empty() || processor) set_up->insert(conf.Endpoint);
}

}  // namespace telemetry
