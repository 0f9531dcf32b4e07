// Export of finished spans: the span record handed over by the tracing core
// and the sinks that send batches of them to a backend. A sink is used by one
// exporting task at a time.
//   file:   one JSON object per span and line, appended to a file created with
//           permission 0666 (before the umask) when missing.
//   zipkin: the Zipkin v2 JSON array posted over HTTP (10 s limit per batch).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/err/error.h"

namespace observability {

using AttributeValue = std::variant<std::string, int64_t, double, bool>;

struct SpanAttribute {
  std::string key;
  AttributeValue value;
};

struct SpanEvent {
  std::string name;
  std::chrono::system_clock::time_point time;
  std::vector<SpanAttribute> attributes;
};

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };
enum class SpanStatus { kUnset, kOk, kError };

struct SpanRecord {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  std::array<uint8_t, 8> parent_span_id{};  // all zero: a root span
  std::string name;
  SpanKind kind = SpanKind::kInternal;
  std::chrono::system_clock::time_point start, end;
  std::vector<SpanAttribute> attributes;
  std::vector<SpanEvent> events;
  SpanStatus status = SpanStatus::kUnset;
  std::string status_message;
};

class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual common::Error Export(const std::vector<SpanRecord>& spans) = 0;
  virtual void Shutdown() {}
};

// Fails with "file exporter endpoint error: %s" when the file cannot be opened.
common::Result<std::unique_ptr<SpanSink>> NewFileSpanSink(const std::string& path,
                                                          const std::string& service_name);
std::unique_ptr<SpanSink> NewZipkinSpanSink(const std::string& url,
                                            const std::string& service_name);

// Lowercase hexadecimal of an identifier.
std::string HexId(const uint8_t* id, size_t n);

}  // namespace observability
