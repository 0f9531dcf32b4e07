// Trace and span identifiers drawn from a fast per-thread random source
// (xoshiro256**, seeded once per thread from the system's entropy). Never all
// zero, so every identifier drawn here is valid.
#pragma once

#include <array>
#include <cstdint>

namespace tracing {

using TraceId = std::array<uint8_t, 16>;
using SpanId = std::array<uint8_t, 8>;

// A uniformly distributed 64-bit value from the calling thread's source.
uint64_t RandomU64();
TraceId NewTraceId();
SpanId NewSpanId();

}  // namespace tracing
