#include "service/observability/telemetry/jaeger_spans.h"

#include "service/observability/telemetry/span_encoding.h"

namespace telemetry {

namespace {

jaeger::Tag StringTag(const std::string& key, const std::string& value) {
  jaeger::Tag t;
  t.key = key;
  t.vType = jaeger::TagType::STRING;
  t.__set_vStr(value);
  return t;
}

jaeger::Tag ValueTag(const std::string& key, const tracing::AttributeValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return StringTag(key, *s);
  jaeger::Tag t;
  t.key = key;
  if (const auto* i = std::get_if<int64_t>(&v)) {
    t.vType = jaeger::TagType::LONG;
    t.__set_vLong(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    t.vType = jaeger::TagType::DOUBLE;
    t.__set_vDouble(*d);
  } else {
    t.vType = jaeger::TagType::BOOL;
    t.__set_vBool(std::get<bool>(v));
  }
  return t;
}

std::vector<jaeger::Tag> Tags(const std::vector<tracing::Attribute>& attrs) {
  std::vector<jaeger::Tag> out;
  out.reserve(attrs.size());
  for (const tracing::Attribute& a : attrs) out.push_back(ValueTag(a.key, a.value));
  return out;
}

int64_t Signed(uint64_t v) { return static_cast<int64_t>(v); }

}  // namespace

jaeger::Span JaegerSpan(const tracing::SpanData& s) {
  jaeger::Span out;
  out.traceIdHigh = Signed(BigEndian64(s.ids.trace_id.data()));
  out.traceIdLow = Signed(BigEndian64(s.ids.trace_id.data() + 8));
  out.spanId = Signed(BigEndian64(s.ids.span_id.data()));
  out.parentSpanId = Signed(BigEndian64(s.parent_span_id.data()));
  out.operationName = s.name;
  out.flags = s.ids.sampled ? 1 : 0;
  out.startTime = UnixMicros(s.start);
  out.duration = UnixMicros(s.end) - out.startTime;

  std::vector<jaeger::Tag> tags = Tags(s.attributes);
  if (s.kind == tracing::SpanKind::kServer) tags.push_back(StringTag("span.kind", "server"));
  if (s.kind == tracing::SpanKind::kClient) tags.push_back(StringTag("span.kind", "client"));
  if (s.status != tracing::StatusCode::kUnset) {
    tags.push_back(StringTag("otel.status_code", StatusName(s.status)));
  }
  if (s.status == tracing::StatusCode::kError) {
    if (!s.status_description.empty()) {
      tags.push_back(StringTag("otel.status_description", s.status_description));
    }
    tags.push_back(ValueTag("error", true));
  }
  out.__set_tags(std::move(tags));

  if (!s.events.empty()) {
    std::vector<jaeger::Log> logs;
    for (const tracing::Event& e : s.events) {
      jaeger::Log log;
      log.timestamp = UnixMicros(e.time);
      log.fields.push_back(StringTag("event", e.name));
      for (jaeger::Tag& t : Tags(e.attributes)) log.fields.push_back(std::move(t));
      logs.push_back(std::move(log));
    }
    out.__set_logs(std::move(logs));
  }
  return out;
}

jaeger::Batch JaegerBatch(std::vector<jaeger::Span> spans, const std::string& service_name) {
  jaeger::Batch batch;
  batch.process.serviceName = service_name;
  batch.spans = std::move(spans);
  return batch;
}

}  // namespace telemetry
