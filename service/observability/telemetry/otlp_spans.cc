#include "service/observability/telemetry/otlp_spans.h"

#include "service/observability/telemetry/span_encoding.h"

namespace telemetry {

namespace {

namespace common_pb = opentelemetry::proto::common::v1;
namespace trace_pb = opentelemetry::proto::trace::v1;

void SetValue(const tracing::AttributeValue& v, common_pb::AnyValue* out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out->set_string_value(*s);
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    out->set_int_value(*i);
  } else if (const auto* d = std::get_if<double>(&v)) {
    out->set_double_value(*d);
  } else {
    out->set_bool_value(std::get<bool>(v));
  }
}

template <typename Repeated>
void AddAttributes(const std::vector<tracing::Attribute>& attrs, Repeated* out) {
  for (const tracing::Attribute& a : attrs) {
    common_pb::KeyValue* kv = out->Add();
    kv->set_key(a.key);
    SetValue(a.value, kv->mutable_value());
  }
}

trace_pb::Span::SpanKind Kind(tracing::SpanKind kind) {
  switch (kind) {
    case tracing::SpanKind::kServer:
      return trace_pb::Span::SPAN_KIND_SERVER;
    case tracing::SpanKind::kClient:
      return trace_pb::Span::SPAN_KIND_CLIENT;
    case tracing::SpanKind::kInternal:
      break;
  }
  return trace_pb::Span::SPAN_KIND_INTERNAL;
}

trace_pb::Status::StatusCode Code(tracing::StatusCode code) {
  switch (code) {
    case tracing::StatusCode::kOk:
      return trace_pb::Status::STATUS_CODE_OK;
    case tracing::StatusCode::kError:
      return trace_pb::Status::STATUS_CODE_ERROR;
    case tracing::StatusCode::kUnset:
      break;
  }
  return trace_pb::Status::STATUS_CODE_UNSET;
}

template <size_t N>
std::string Bytes(const std::array<uint8_t, N>& id) {
  return std::string(reinterpret_cast<const char*>(id.data()), N);
}

void Fill(const tracing::SpanData& s, trace_pb::Span* out) {
  out->set_trace_id(Bytes(s.ids.trace_id));
  out->set_span_id(Bytes(s.ids.span_id));
  if (!s.tracestate.empty()) out->set_trace_state(s.tracestate);
  if (!IsRoot(s)) out->set_parent_span_id(Bytes(s.parent_span_id));
  out->set_flags(s.ids.sampled ? 1 : 0);
  out->set_name(s.name);
  out->set_kind(Kind(s.kind));
  out->set_start_time_unix_nano(static_cast<uint64_t>(UnixNanos(s.start)));
  out->set_end_time_unix_nano(static_cast<uint64_t>(UnixNanos(s.end)));
  AddAttributes(s.attributes, out->mutable_attributes());
  for (const tracing::Event& e : s.events) {
    trace_pb::Span::Event* event = out->add_events();
    event->set_time_unix_nano(static_cast<uint64_t>(UnixNanos(e.time)));
    event->set_name(e.name);
    AddAttributes(e.attributes, event->mutable_attributes());
  }
  if (s.status != tracing::StatusCode::kUnset) {
    out->mutable_status()->set_code(Code(s.status));
    out->mutable_status()->set_message(s.status_description);
  }
}

}  // namespace

opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest OtlpRequest(
    const std::vector<tracing::SpanData>& spans, const std::string& service_name) {
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest req;
  trace_pb::ResourceSpans* rs = req.add_resource_spans();
  AddAttributes({{"service.name", service_name}}, rs->mutable_resource()->mutable_attributes());
  trace_pb::ScopeSpans* scope = rs->add_scope_spans();
  for (const tracing::SpanData& s : spans) Fill(s, scope->add_spans());
  return req;
}

}  // namespace telemetry
