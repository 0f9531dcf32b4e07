#include "service/observability/telemetry/span_encoding.h"

namespace telemetry {

std::string HexId(const uint8_t* id, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[id[i] >> 4];
    out[2 * i + 1] = kDigits[id[i] & 15];
  }
  return out;
}

uint64_t BigEndian64(const uint8_t* bytes) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | bytes[i];
  return v;
}

int64_t UnixMicros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

int64_t UnixNanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool IsRoot(const tracing::SpanData& span) {
  for (uint8_t b : span.parent_span_id) {
    if (b != 0) return false;
  }
  return true;
}

const char* KindName(tracing::SpanKind kind) {
  switch (kind) {
    case tracing::SpanKind::kServer:
      return "SERVER";
    case tracing::SpanKind::kClient:
      return "CLIENT";
    case tracing::SpanKind::kInternal:
      break;
  }
  return "INTERNAL";
}

const char* StatusName(tracing::StatusCode code) {
  switch (code) {
    case tracing::StatusCode::kOk:
      return "OK";
    case tracing::StatusCode::kError:
      return "ERROR";
    case tracing::StatusCode::kUnset:
      break;
  }
  return "UNSET";
}

}  // namespace telemetry
