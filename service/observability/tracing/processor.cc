#include "service/observability/tracing/processor.h"

namespace tracing {

BatchProcessor::BatchProcessor(std::unique_ptr<SpanExporter> exporter, Options options,
                               std::function<void(const common::Error&)> on_error)
    : exporter_(std::move(exporter)), options_(options), on_error_(std::move(on_error)) {
  thread_ = std::thread([this] { Loop(); });
}

BatchProcessor::~BatchProcessor() { Shutdown(); }

void BatchProcessor::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
    (void)Flush();  // a failure has gone to on_error already
    exporter_->Shutdown();
  });
}

void BatchProcessor::OnEnd(SpanData span) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || queue_.size() >= options_.max_queue) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(span));
    wake = queue_.size() == options_.max_batch;
  }
  if (wake) cv_.notify_one();
}

uint64_t BatchProcessor::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

common::Error BatchProcessor::ExportQueued(std::unique_lock<std::mutex>& lock) {
  common::Error first;
  while (!queue_.empty()) {
    size_t n = std::min(queue_.size(), options_.max_batch);
    std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    lock.unlock();
    common::Error err;
    {
      std::lock_guard<std::mutex> one(export_mu_);
      err = exporter_->Export(batch);
    }
    if (err && on_error_) on_error_(err);
    if (err && !first) first = err;
    lock.lock();
  }
  return first;
}

common::Error BatchProcessor::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  return ExportQueued(lock);
}

void BatchProcessor::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    cv_.wait_for(lock, options_.interval,
                 [this] { return stopping_ || queue_.size() >= options_.max_batch; });
    (void)ExportQueued(lock);  // a failed batch is dropped; the next may go through
  }
}

void InMemoryProcessor::OnEnd(SpanData span) {
  std::lock_guard<std::mutex> lock(mu_);
  spans_.push_back(std::move(span));
}

std::vector<SpanData> InMemoryProcessor::Spans() const {
  std::lock_guard<std::mutex> lock(mu_);
  return spans_;
}

void InMemoryProcessor::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  spans_.clear();
}

}  // namespace tracing
