// Small pieces every span exporter needs: identifiers as hexadecimal text or
// big-endian integers, times as Unix micro- and nanoseconds, and the names of
// span kinds and statuses.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/observability/tracing/span.h"

namespace telemetry {

// Lowercase hexadecimal of an identifier.
std::string HexId(const uint8_t* id, size_t n);
template <size_t N>
std::string HexId(const std::array<uint8_t, N>& id) {
  return HexId(id.data(), N);
}
// Eight bytes read as a big-endian integer.
uint64_t BigEndian64(const uint8_t* bytes);

int64_t UnixMicros(std::chrono::system_clock::time_point t);
int64_t UnixNanos(std::chrono::system_clock::time_point t);

// Whether the span has no parent (its parent span id is all zero).
bool IsRoot(const tracing::SpanData& span);

// "SERVER", "CLIENT", "INTERNAL".
const char* KindName(tracing::SpanKind kind);
// "OK", "ERROR", "UNSET".
const char* StatusName(tracing::StatusCode code);

}  // namespace telemetry
