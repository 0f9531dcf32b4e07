// The process's tracing set-up: the sampler and the processor that receives
// finished sampled spans. Until telemetry set-up installs one, the sampler's
// ratio is 0 and there is no processor: calls still get trace and span
// identifiers, only spans of callers that sent a sampled trace context are
// sampled, and nothing is recorded. StartServerSpan and StartChildSpan start
// spans under it; a span that is not sampled (or has no processor) is not
// recorded, and costs two identifiers and a context copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/context/context.h"
#include "service/observability/tracing/processor.h"
#include "service/observability/tracing/propagation.h"
#include "service/observability/tracing/sampler.h"
#include "service/observability/tracing/span.h"

namespace tracing {

class Tracer {
 public:
  Tracer(double ratio, std::shared_ptr<SpanProcessor> processor)
      : sampler_(ratio), processor_(std::move(processor)) {}
  const ParentRatioSampler& sampler() const { return sampler_; }
  SpanProcessor* processor() const { return processor_.get(); }

 private:
  ParentRatioSampler sampler_;
  std::shared_ptr<SpanProcessor> processor_;
};

// The installed tracer. Installed tracers stay alive for the process's life,
// so spans in flight may keep pointing into an older one.
const Tracer& CurrentTracer();
void InstallTracer(std::shared_ptr<Tracer> tracer);

// A started span: the context that carries it, and the span when recorded.
struct StartedSpan {
  common::Context ctx;
  std::unique_ptr<Span> span;
};

// A server span for a call whose caller sent `parent` (not valid: a root span).
StartedSpan StartServerSpan(const common::Context& ctx, const RemoteParent& parent,
                            std::string_view name);
// A span that is a child of the span `ctx` carries (a root span when none).
StartedSpan StartChildSpan(const common::Context& ctx, std::string_view name, SpanKind kind);

// A client span around one piece of outgoing work of a call (a statement, an
// exchange). Not thread-safe; ends at End() or when destroyed.
class ClientSpan {
 public:
  ClientSpan(const common::Context& ctx, std::string_view name);
  // The context to run the work under: it carries this span.
  const common::Context& context() const { return started_.ctx; }
  void SetAttribute(std::string key, AttributeValue value);
  // Status OK without an error; else status error with the error's text as
  // description, and the error recorded on the span.
  void End(const common::Error& err);

 private:
  StartedSpan started_;
};

}  // namespace tracing
