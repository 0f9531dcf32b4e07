/*
 * Turns finished spans into Zipkin v2 JSON and posts each batch in one request. Export runs
 * ZipkinSpan over the batch, collects the results in one array and returns whatever error
 * PostSpans gives. Text flattens attribute values to strings for the tags, while Attributes keeps
 * their JSON types for annotation text. The exporter's only state is its constant URL and service
 * name.
 */
#include "service/observability/telemetry/zipkin_exporter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "service/observability/telemetry/span_encoding.h"
#include "service/observability/telemetry/span_post.h"

namespace telemetry {

namespace {

using nlohmann::json;

json Value(const tracing::AttributeValue& v) {
  return std::visit([](const auto& x) { return json(x); }, v);
}

std::string Text(const tracing::AttributeValue& v) {
  // A string is returned bare because dump() would put quotes around it; other types become their
  // JSON text, so the integer 5 gives the string 5.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return Value(v).dump();
}

json Attributes(const std::vector<tracing::Attribute>& attrs) {
  json out = json::object();
  for (const auto& a : attrs) out[a.key] = Value(a.value);
  return out;
}

json ZipkinSpan(const tracing::SpanData& s, const std::string& service) {
  json span = {
      {"traceId", s.ids.TraceHex()},
      {"id", s.ids.SpanHex()},
      {"name", s.name},
      {"timestamp", UnixMicros(s.start)},
      {"duration", std::max<int64_t>(UnixMicros(s.end) - UnixMicros(s.start), 1)},
      {"localEndpoint", {{"serviceName", service}}},
  };
  if (!IsRoot(s)) span["parentId"] = HexId(s.parent_span_id);
  if (s.kind != tracing::SpanKind::kInternal) span["kind"] = KindName(s.kind);
  json tags = json::object();
  for (const auto& a : s.attributes) tags[a.key] = Text(a.value);
  // Written after the attributes, so the span's own status replaces an attribute of the same key.
  if (s.status != tracing::StatusCode::kUnset) tags["otel.status_code"] = StatusName(s.status);
  if (s.status == tracing::StatusCode::kError) tags["error"] = s.status_description;
  span["tags"] = tags;
  if (!s.events.empty()) {
    json annotations = json::array();
    for (const auto& e : s.events) {
      std::string value = e.name;
      if (!e.attributes.empty()) value += ": " + Attributes(e.attributes).dump();
      annotations.push_back({{"timestamp", UnixMicros(e.time)}, {"value", value}});
    }
    span["annotations"] = annotations;
  }
  return span;
}

class ZipkinExporter : public tracing::SpanExporter {
 public:
  ZipkinExporter(std::string url, std::string service)
      : url_(std::move(url)), service_(std::move(service)) {}

  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    json body = json::array();
    for (const tracing::SpanData& s : spans) body.push_back(ZipkinSpan(s, service_));
    // Names and string tags may hold invalid UTF-8; the replace handler writes U+FFFD for it,
    // where the default handler would throw.
    return PostSpans("zipkin", url_, "application/json",
                     body.dump(-1, ' ', false, json::error_handler_t::replace));
  }

 private:
  const std::string url_, service_;
};

}  // namespace

std::unique_ptr<tracing::SpanExporter> NewZipkinExporter(const std::string& url,
                                                         const std::string& service_name) {
  return std::make_unique<ZipkinExporter>(url, service_name);
}

}  // namespace telemetry
