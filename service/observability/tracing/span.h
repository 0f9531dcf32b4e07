// Spans: one unit of traced work with its kind, name, attributes, events,
// status, start and end. SpanData is the finished record a span processor
// receives; Span is a recording span being filled in. A Span may be used from
// two threads at once (a stream's receiving and sending sides).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "common/sync/mutex.h"

namespace tracing {

class SpanProcessor;

enum class SpanKind { kInternal, kServer, kClient };
enum class StatusCode { kUnset, kOk, kError };

using AttributeValue = std::variant<std::string, int64_t, double, bool>;

struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Event {
  std::string name;
  std::chrono::system_clock::time_point time;
  std::vector<Attribute> attributes;
};

struct SpanData {
  common::TraceIds ids;
  std::array<uint8_t, 8> parent_span_id{};  // all zero for a root span
  bool remote_parent = false;
  std::string tracestate;
  SpanKind kind = SpanKind::kInternal;
  std::string name;
  std::chrono::system_clock::time_point start, end;
  std::vector<Attribute> attributes;
  std::vector<Event> events;
  StatusCode status = StatusCode::kUnset;
  std::string status_description;

  // The value of the attribute `key`, or null.
  const AttributeValue* Find(std::string_view key) const;
};

class Span {
 public:
  // Starts now. `processor` (may be null) receives the record at End().
  Span(SpanData data, SpanProcessor* processor);
  // Ends the span when End() was not called.
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const common::TraceIds& ids() const { return ids_; }

  // Replaces an attribute of the same key.
  void SetAttribute(std::string key, AttributeValue value);
  void AddEvent(std::string name, std::vector<Attribute> attributes);
  // An error status keeps its description; OK and unset have none. OK is final.
  void SetStatus(StatusCode code, std::string_view description = {});
  // Adds the event "exception" with "exception.message" = the error's text.
  void RecordError(const common::Error& err);
  // Ends the span once; later calls do nothing.
  void End();

 private:
  const common::TraceIds ids_;  // data_.ids, readable without the lock
  common::Mutex mu_;
  SpanData data_ ABSL_GUARDED_BY(mu_);
  SpanProcessor* processor_;
  bool ended_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace tracing
