// Cost of passing a successful request through a breaker against calling the
// same request directly.
#include <benchmark/benchmark.h>

#include "service/breaker/breaker.h"

namespace {

common::Error Work() {
  benchmark::ClobberMemory();
  return {};
}

void BM_BaselineDirectCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Work());
}
BENCHMARK(BM_BaselineDirectCall)->Threads(1)->Threads(2);

void BM_BreakerDo(benchmark::State& state) {
  static breaker::Breaker b("bench");
  for (auto _ : state) benchmark::DoNotOptimize(b.Do(Work, nullptr));
}
BENCHMARK(BM_BreakerDo)->Threads(1)->Threads(2);

}  // namespace
