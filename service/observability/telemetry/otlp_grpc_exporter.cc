#include "service/observability/telemetry/otlp_grpc_exporter.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "service/observability/telemetry/otlp_spans.h"

namespace telemetry {

namespace {

using opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse;
using opentelemetry::proto::collector::trace::v1::TraceService;

class OtlpGrpcExporter : public tracing::SpanExporter {
 public:
  OtlpGrpcExporter(const std::string& endpoint, std::map<std::string, std::string> metadata,
                   std::string service)
      // A channel does not connect before its first call.
      : stub_(TraceService::NewStub(
            grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()))),
        metadata_(std::move(metadata)),
        service_(std::move(service)) {}

  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    for (const auto& [key, value] : metadata_) ctx.AddMetadata(key, value);
    ExportTraceServiceResponse resp;
    grpc::Status status = stub_->Export(&ctx, OtlpRequest(spans, service_), &resp);
    if (status.ok()) return {};
    return common::Error::New("otlpgrpc: export failed: code " +
                              std::to_string(static_cast<int>(status.error_code())) + ": " +
                              status.error_message());
  }

 private:
  const std::unique_ptr<TraceService::Stub> stub_;
  const std::map<std::string, std::string> metadata_;
  const std::string service_;
};

}  // namespace

std::unique_ptr<tracing::SpanExporter> NewOtlpGrpcExporter(
    const std::string& endpoint, const std::map<std::string, std::string>& headers,
    const std::string& service_name) {
  // Call metadata keys are lower case on the wire.
  std::map<std::string, std::string> metadata;
  for (const auto& [key, value] : headers) {
    std::string k = key;
    std::transform(k.begin(), k.end(), k.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    metadata[k] = value;
  }
  return std::make_unique<OtlpGrpcExporter>(endpoint, std::move(metadata), service_name);
}

}  // namespace telemetry
