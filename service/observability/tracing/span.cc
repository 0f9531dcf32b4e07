/*
 * Records a span's attributes, events and status under its mutex until End moves the record to the
 * processor. The destructor also calls End, and ended_ makes sure that the record is handed over
 * at most once.
 */
#include "service/observability/tracing/span.h"

#include "common/sync/mutex.h"
#include "service/observability/tracing/processor.h"

namespace tracing {

const AttributeValue* SpanData::Find(std::string_view key) const {
  for (const Attribute& a : attributes) {
    if (a.key == key) return &a.value;
  }
  return nullptr;
}

// ids_ is declared before data_, so it is copied before data is moved from.
Span::Span(SpanData data, SpanProcessor* processor)
    : ids_(data.ids), data_(std::move(data)), processor_(processor) {
  data_.start = std::chrono::system_clock::now();
}

Span::~Span() { End(); }

void Span::SetAttribute(std::string key, AttributeValue value) {
  common::MutexLock lock(&mu_);
  for (Attribute& a : data_.attributes) {
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  data_.attributes.push_back({std::move(key), std::move(value)});
}

void Span::AddEvent(std::string name, std::vector<Attribute> attributes) {
  // Read before the lock, so waiting for the mutex does not delay the event's time.
  auto now = std::chrono::system_clock::now();
  common::MutexLock lock(&mu_);
  data_.events.push_back({std::move(name), now, std::move(attributes)});
}

void Span::SetStatus(StatusCode code, std::string_view description) {
  common::MutexLock lock(&mu_);
  // An error may still be replaced by OK, which clears the description, but nothing replaces OK.
  if (data_.status == StatusCode::kOk || code == StatusCode::kUnset) return;
  data_.status = code;
  data_.status_description = code == StatusCode::kError ? std::string(description) : "";
}

void Span::RecordError(const common::Error& err) {
  if (err) AddEvent("exception", {{"exception.message", err.text()}});
}

void Span::End() {
  SpanData done;
  {
    common::MutexLock lock(&mu_);
    if (ended_) return;
    ended_ = true;
    data_.end = std::chrono::system_clock::now();
    if (processor_ == nullptr) return;
    done = std::move(data_);
  }
  // Called after mu_ is released, so the processor's work does not run under the span's lock.
  processor_->OnEnd(std::move(done));
}

}  // namespace tracing
