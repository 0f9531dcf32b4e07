/*
 * Starts server, child and client spans under the installed tracer. Both start functions go
 * through Start, which picks the identifiers, asks the sampler and creates a Span only if it will
 * be recorded. Callers pass the returned context on, so that spans started from it become
 * children.
 */
#include "service/observability/tracing/tracer.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "service/observability/tracing/ids.h"

namespace tracing {

namespace {

std::atomic<const Tracer*> current{nullptr};

const Tracer& DefaultTracer() {
  // Never deleted, so it stays usable while the process is exiting.
  static const Tracer* t = new Tracer(0, nullptr);
  return *t;
}

StartedSpan Start(const common::Context& ctx, const common::TraceIds& parent, bool remote,
                  std::string_view tracestate, std::string_view name, SpanKind kind) {
  const Tracer& tracer = CurrentTracer();
  common::TraceIds ids;
  // A valid parent passes on its trace id; otherwise a new trace begins. The id must be set before
  // the sampler runs, which reads it for root spans.
  ids.trace_id = parent.valid() ? parent.trace_id : NewTraceId();
  ids.span_id = NewSpanId();
  ids.sampled = tracer.sampler().ShouldSample(parent, ids.trace_id);
  // The context carries the new identifiers even when no span is recorded, so the sampling
  // decision still reaches the children.
  StartedSpan out{ctx.WithTrace(ids), nullptr};
  if (!ids.sampled || tracer.processor() == nullptr) return out;
  SpanData data;
  data.ids = ids;
  if (parent.valid()) data.parent_span_id = parent.span_id;
  data.remote_parent = remote;
  data.tracestate = std::string(tracestate);
  data.kind = kind;
  data.name = std::string(name);
  out.span = std::make_unique<Span>(std::move(data), tracer.processor());
  return out;
}

}  // namespace

const Tracer& CurrentTracer() {
  const Tracer* t = current.load(std::memory_order_acquire);
  return t != nullptr ? *t : DefaultTracer();
}

void InstallTracer(std::shared_ptr<Tracer> tracer) {
  static std::mutex mu;
  static std::vector<std::shared_ptr<Tracer>> kept;
  std::lock_guard<std::mutex> lock(mu);
  // Entries are never removed, because spans and callers hold raw pointers into their tracer. The
  // release store pairs with the acquire load in CurrentTracer, which therefore sees a fully built
  // tracer.
  kept.push_back(tracer);
  current.store(tracer.get(), std::memory_order_release);
}

StartedSpan StartServerSpan(const common::Context& ctx, const RemoteParent& parent,
                            std::string_view name) {
  return Start(ctx, parent.ids, true, parent.tracestate, name, SpanKind::kServer);
}

StartedSpan StartChildSpan(const common::Context& ctx, std::string_view name, SpanKind kind) {
  return Start(ctx, ctx.trace(), false, {}, name, kind);
}

ClientSpan::ClientSpan(const common::Context& ctx, std::string_view name)
    : started_(StartChildSpan(ctx, name, SpanKind::kClient)) {}

void ClientSpan::SetAttribute(std::string key, AttributeValue value) {
  if (started_.span) started_.span->SetAttribute(std::move(key), std::move(value));
}

void ClientSpan::End(const common::Error& err) {
  // No span means that it was not sampled or that there is no processor.
  if (!started_.span) return;
  if (err) {
    started_.span->SetStatus(StatusCode::kError, err.text());
    started_.span->RecordError(err);
  } else {
    started_.span->SetStatus(StatusCode::kOk);
  }
  // Must come last, since ending hands the record over and later changes would not reach the
  // processor.
  started_.span->End();
}

}  // namespace tracing
