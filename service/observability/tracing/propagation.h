// W3C trace context ("traceparent", "tracestate") and W3C baggage ("baggage")
// read from and written to call metadata. A malformed header is ignored: it
// gives no parent (or no tracestate, no baggage entry), never an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context/context.h"

namespace tracing {

// A caller's span as its headers describe it.
struct RemoteParent {
  common::TraceIds ids;  // valid() only when a well-formed traceparent came
  std::string tracestate;
};

using Baggage = common::Baggage;

// "00-<32 hex>-<16 hex>-<2 hex>" (later versions may add fields after a "-").
bool ParseTraceparent(std::string_view header, common::TraceIds* out);
std::string FormatTraceparent(const common::TraceIds& ids);
// The header as it stands when it is a well-formed list of at most 32
// key=value members, else empty.
std::string ValidTracestate(std::string_view header);
// "k1=v1;prop, k2=v2": members with a valid key, values percent-decoded,
// properties dropped; malformed members are skipped.
Baggage ParseBaggage(std::string_view header);
std::string FormatBaggage(const Baggage& baggage);

// Reads the first "traceparent" and "tracestate" values of the metadata.
RemoteParent ExtractParent(const common::Metadata& md);
// Reads every "baggage" value of the metadata.
Baggage ExtractBaggage(const common::Metadata& md);
// Writes "traceparent" (and "tracestate" when not empty) for `ids`.
void InjectParent(const common::TraceIds& ids, std::string_view tracestate, common::Metadata* md);
void InjectBaggage(const Baggage& baggage, common::Metadata* md);

}  // namespace tracing
