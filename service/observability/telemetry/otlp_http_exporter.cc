#include "service/observability/telemetry/otlp_http_exporter.h"

#include <vector>

#include "service/observability/telemetry/otlp_spans.h"
#include "service/observability/telemetry/span_post.h"

namespace telemetry {

namespace {

class OtlpHttpExporter : public tracing::SpanExporter {
 public:
  OtlpHttpExporter(std::string url, std::vector<std::string> headers, std::string service)
      : url_(std::move(url)), headers_(std::move(headers)), service_(std::move(service)) {}

  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    return PostSpans("otlphttp", url_, "application/x-protobuf",
                     OtlpRequest(spans, service_).SerializeAsString(), headers_);
  }

 private:
  const std::string url_;
  const std::vector<std::string> headers_;
  const std::string service_;
};

}  // namespace

std::unique_ptr<tracing::SpanExporter> NewOtlpHttpExporter(
    const std::string& endpoint, const std::string& path,
    const std::map<std::string, std::string>& headers, const std::string& service_name) {
  std::string url = "http://" + endpoint;
  if (path.empty()) {
    url += "/v1/traces";
  } else {
    if (path[0] != '/') url += '/';
    url += path;
  }
  std::vector<std::string> lines;
  for (const auto& [name, value] : headers) lines.push_back(name + ": " + value);
  return std::make_unique<OtlpHttpExporter>(std::move(url), std::move(lines), service_name);
}

}  // namespace telemetry
