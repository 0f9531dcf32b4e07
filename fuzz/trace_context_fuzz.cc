// The W3C trace context and baggage readers on any header values. Input: the
// traceparent, tracestate and baggage values separated by line feeds. What is
// read must come back the same through the writers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/observability/tracing/propagation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view values[3];
  for (std::string_view& v : values) {
    size_t nl = in.find('\n');
    v = in.substr(0, nl);
    in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  }

  common::Metadata md;
  md.emplace("traceparent", std::string(values[0]));
  md.emplace("tracestate", std::string(values[1]));
  md.emplace("baggage", std::string(values[2]));
  tracing::RemoteParent parent = tracing::ExtractParent(md);
  tracing::Baggage baggage = tracing::ExtractBaggage(md);

  common::TraceIds ids;
  if (tracing::ParseTraceparent(values[0], &ids)) {
    if (!ids.valid() || !parent.ids.valid()) std::abort();
    common::TraceIds again;
    if (!tracing::ParseTraceparent(tracing::FormatTraceparent(ids), &again)) std::abort();
    if (again.trace_id != ids.trace_id || again.span_id != ids.span_id ||
        again.sampled != ids.sampled)
      std::abort();
  }
  std::string state = tracing::ValidTracestate(values[1]);
  if (!state.empty() && tracing::ValidTracestate(state) != state) std::abort();

  if (tracing::ParseBaggage(tracing::FormatBaggage(baggage)) != baggage) std::abort();

  common::Metadata out;
  tracing::InjectParent(ids, state, &out);
  tracing::InjectBaggage(baggage, &out);
  return 0;
}
