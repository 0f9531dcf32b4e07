// Cost of recording a metric (a cached prometheus-cpp counter or histogram of
// one label set) against a plain relaxed atomic add on one counter (the floor
// for any thread-safe counter), single- and multi-threaded.
#include <benchmark/benchmark.h>

#include <atomic>

#include "service/observability/metrics.h"

namespace {

using observability::CounterVec;
using observability::HistogramVec;

std::atomic<uint64_t> g_plain{0};

void BM_BaselineAtomicAdd(benchmark::State& state) {
  for (auto _ : state) g_plain.fetch_add(1, std::memory_order_relaxed);
}
BENCHMARK(BM_BaselineAtomicAdd)->Threads(1)->Threads(2);

void BM_CounterIncSwitchedOff(benchmark::State& state) {
  static CounterVec c("off_total", "off.", {"method", "code"});
  for (auto _ : state) c.Inc({"/action.Action/AddActionLog", "0"});
}
BENCHMARK(BM_CounterIncSwitchedOff);

void BM_CounterInc(benchmark::State& state) {
  observability::EnableMetrics();
  static CounterVec c("calls_total", "calls.", {"method", "code"});
  for (auto _ : state) c.Inc({"/action.Action/AddActionLog", "0"});
}
BENCHMARK(BM_CounterInc)->Threads(1)->Threads(2);

void BM_HistogramObserve(benchmark::State& state) {
  observability::EnableMetrics();
  static HistogramVec h("lat_ms", "lat.", {"method"}, {5, 10, 25, 50, 100, 250, 500, 1000});
  double v = 0;
  for (auto _ : state) {
    h.Observe({"/action.Action/AddActionLog"}, v);
    v = v > 1200 ? 0 : v + 7;
  }
}
BENCHMARK(BM_HistogramObserve)->Threads(1)->Threads(2);

}  // namespace
