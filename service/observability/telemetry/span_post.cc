#include "service/observability/telemetry/span_post.h"

#include "service/observability/http_post.h"

namespace telemetry {

common::Error PostSpans(std::string_view exporter, const std::string& url,
                        const std::string& content_type, const std::string& body,
                        const std::vector<std::string>& headers) {
  auto answer = observability::PostBody(url, content_type, body, std::chrono::seconds(10), headers);
  std::string prefix = std::string(exporter) + ": ";
  if (!answer.ok()) return common::Error::Wrap(prefix + answer.error().text(), answer.error());
  if (answer->code < 200 || answer->code >= 300) {
    return common::Error::New(prefix + "collector answered " + answer->status);
  }
  return {};
}

}  // namespace telemetry
