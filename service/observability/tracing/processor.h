// Span processors receive every finished sampled span. OnEnd must not block
// the call that ends the span. BatchProcessor hands spans to an exporter from
// a bounded queue on a thread of its own (spans beyond the bound, or ending
// after Shutdown, are dropped and counted); InMemoryProcessor keeps them for
// tests. Both are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/observability/tracing/span.h"

namespace tracing {

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(SpanData span) = 0;
  // Hands every span received so far on; returns the first export error.
  virtual common::Error Flush() { return {}; }
  // Hands every span received so far on and stops; later spans are dropped.
  // Runs once; later calls do nothing.
  virtual void Shutdown() {}
};

// Where a BatchProcessor sends its batches (Jaeger, Zipkin, OTLP, a file).
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual common::Error Export(const std::vector<SpanData>& batch) = 0;
  virtual void Shutdown() {}
};

class BatchProcessor : public SpanProcessor {
 public:
  struct Options {
    size_t max_queue = 2048;
    size_t max_batch = 512;
    std::chrono::milliseconds interval{5000};
  };
  // `on_error` receives export failures (for the log); may be empty.
  BatchProcessor(std::unique_ptr<SpanExporter> exporter, Options options,
                 std::function<void(const common::Error&)> on_error = {});
  // Shuts down.
  ~BatchProcessor() override;

  void OnEnd(SpanData span) override;
  common::Error Flush() override;
  // Stops the exporting thread, flushes, then shuts the exporter down.
  void Shutdown() override;
  // Spans dropped because the queue was full.
  uint64_t dropped() const;

 private:
  void Loop() ABSL_LOCKS_EXCLUDED(mu_);
  // Exports the queue batch by batch, mu_ released during each export.
  common::Error ExportQueued() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  std::unique_ptr<SpanExporter> exporter_;
  Options options_;
  std::function<void(const common::Error&)> on_error_;
  mutable common::Mutex mu_;
  common::CondVar cv_;
  common::Mutex export_mu_;  // one export at a time, in order
  std::deque<SpanData> queue_ ABSL_GUARDED_BY(mu_);
  uint64_t dropped_ ABSL_GUARDED_BY(mu_) = 0;
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;
  std::once_flag shutdown_once_;
  std::thread thread_;
};

class InMemoryProcessor : public SpanProcessor {
 public:
  void OnEnd(SpanData span) override;
  std::vector<SpanData> Spans() const;
  void Reset();

 private:
  mutable common::Mutex mu_;
  std::vector<SpanData> spans_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tracing
