/*
 * Queues finished spans and exports them in batches, away from the threads that end them. OnEnd
 * only appends under mu_; the exporting thread in Loop and callers of Flush both drain the queue
 * through ExportQueued. Shutdown stops that thread before the last flush and closes the exporter
 * after it.
 */
#include "service/observability/tracing/processor.h"

#include "common/sync/mutex.h"

namespace tracing {

BatchProcessor::BatchProcessor(std::unique_ptr<SpanExporter> exporter, Options options,
                               std::function<void(const common::Error&)> on_error)
    : exporter_(std::move(exporter)), options_(options), on_error_(std::move(on_error)) {
  thread_ = std::thread([this] { Loop(); });
}

BatchProcessor::~BatchProcessor() { Shutdown(); }

void BatchProcessor::Shutdown() {
  // Must not be called on the exporting thread, for instance from on_error, since it joins that
  // thread. The join runs without mu_, which Loop needs in order to finish.
  std::call_once(shutdown_once_, [this] {
    {
      common::MutexLock lock(&mu_);
      stopping_ = true;
    }
    cv_.SignalAll();
    thread_.join();
    (void)Flush();  // a failure has gone to on_error already
    exporter_->Shutdown();
  });
}

void BatchProcessor::OnEnd(SpanData span) {
  bool wake = false;
  {
    common::MutexLock lock(&mu_);
    if (stopping_ || queue_.size() >= options_.max_queue) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(span));
    // Equality signals once as the queue reaches a full batch, not for every span after it; Loop
    // checks the size itself before it waits.
    wake = queue_.size() == options_.max_batch;
  }
  if (wake) cv_.Signal();
}

uint64_t BatchProcessor::dropped() const {
  common::MutexLock lock(&mu_);
  return dropped_;
}

// Enters and returns with mu_ held. With max_batch 512, a queue of 700 goes out as 512 and then
// 188. A failed batch is not queued again, the later ones are still tried, and the first error is
// returned.
common::Error BatchProcessor::ExportQueued() {
  common::Error first;
  while (!queue_.empty()) {
    size_t n = std::min(queue_.size(), options_.max_batch);
    std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.begin() + n));
    // Removed before mu_ is released, so a concurrent Flush cannot send the same spans.
    queue_.erase(queue_.begin(), queue_.begin() + n);
    mu_.Unlock();
    common::Error err;
    {
      common::MutexLock one(&export_mu_);
      err = exporter_->Export(batch);
    }
    // Runs with neither mutex held, and may run on the exporting thread and on a flushing thread
    // at once.
    if (err && on_error_) on_error_(err);
    if (err && !first) first = err;
    mu_.Lock();
  }
  return first;
}

common::Error BatchProcessor::Flush() {
  common::MutexLock lock(&mu_);
  return ExportQueued();
}

void BatchProcessor::Loop() {
  common::MutexLock lock(&mu_);
  while (!stopping_) {
    // Fixed outside the inner loop, so early wake-ups do not push the deadline back.
    const auto until = std::chrono::steady_clock::now() + options_.interval;
    while (!stopping_ && queue_.size() < options_.max_batch && cv_.WaitUntil(&mu_, until)) {
    }
    (void)ExportQueued();  // a failed batch is dropped; the next may go through
  }
}

void InMemoryProcessor::OnEnd(SpanData span) {
  common::MutexLock lock(&mu_);
  spans_.push_back(std::move(span));
}

std::vector<SpanData> InMemoryProcessor::Spans() const {
  common::MutexLock lock(&mu_);
  return spans_;
}

void InMemoryProcessor::Reset() {
  common::MutexLock lock(&mu_);
  spans_.clear();
}

}  // namespace tracing
