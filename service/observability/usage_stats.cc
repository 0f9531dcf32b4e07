#include "service/observability/usage_stats.h"

#include <malloc.h>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"
#include "service/observability/cpu/cpu_sampler.h"

namespace observability {

namespace {

double Mi(uint64_t bytes) { return static_cast<double>(bytes) / 1024 / 1024; }

}  // namespace

AllocatorReading ReadAllocator() {
  struct mallinfo2 m = ::mallinfo2();
  // arena: the heap of every arena, in use or free; hblkhd: the chunks mapped
  // on their own; uordblks: the arenas' bytes in use.
  return {m.uordblks + m.hblkhd, m.arena + m.hblkhd};
}

MemoryFigures MemoryMeter::Read() {
  AllocatorReading r = read_();
  common::MutexLock lock(&mu_);
  if (first_) {
    total_ = r.in_use;
    first_ = false;
  } else if (r.in_use > last_in_use_) {
    total_ += r.in_use - last_in_use_;
  }
  last_in_use_ = r.in_use;
  return {r.in_use, total_, r.from_system, 0};
}

std::string UsageRecord(int64_t cpu, const MemoryFigures& m) {
  return fmt::format(
      "CPU: {}m, MEMORY: Alloc={:.1f}Mi, TotalAlloc={:.1f}Mi, Sys={:.1f}Mi, NumGC={}", cpu,
      Mi(m.alloc), Mi(m.total_alloc), Mi(m.sys), m.num_gc);
}

UsageStats::UsageStats(std::function<int64_t()> cpu, std::chrono::nanoseconds period,
                       std::function<AllocatorReading()> read)
    : cpu_(std::move(cpu)), period_(period), meter_(std::move(read)) {}

void UsageStats::Start() {
  (void)meter_.Read();  // the estimate counts from here
  task_.Start(period_, [this] { Record(); });
}

void UsageStats::Record() { logging::Statf("{}", UsageRecord(cpu_(), meter_.Read())); }

void StartProcessUsageStats() {
  // Never destroyed: its task runs until the process ends.
  static UsageStats* stats = [] {
    ProcessCpu();  // starts sampling now
    auto* s = new UsageStats([] { return CpuUsage(); });
    s->Start();
    return s;
  }();
  (void)stats;
}

}  // namespace observability
