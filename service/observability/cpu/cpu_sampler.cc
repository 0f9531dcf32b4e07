/*
 * Turns pairs of counter readings into a usage figure: each sample compares the current counters
 * with the previous ones, scales the difference by the allowance and blends it into an atomic that
 * readers load without a lock.
 */
#include "service/observability/cpu/cpu_sampler.h"

#include <algorithm>

namespace observability {

CpuSampler::CpuSampler(CpuReader reader) : reader_(std::move(reader)) {
  // Takes a baseline, so the first Sample already has a difference to work on.
  have_previous_ = Read(&previous_);
}

bool CpuSampler::Read(Readings* out) const {
  std::optional<uint64_t> group = reader_.GroupUsage();
  std::optional<uint64_t> host = reader_.HostTime();
  if (!group || !host) return false;
  out->group = *group;
  out->host = *host;
  return true;
}

int64_t CpuSampler::Sample() {
  int64_t sample = 0;
  Readings now;
  if (Read(&now)) {
    std::optional<int> cpus = reader_.Processors();
    // Both counters must have grown: the unsigned subtraction would wrap otherwise, and an
    // unchanged host counter would divide by zero.
    if (have_previous_ && cpus && *cpus > 0 && now.group > previous_.group &&
        now.host > previous_.host) {
      double allowance = *cpus;
      if (std::optional<double> quota = reader_.QuotaCpus())
        allowance = std::min(allowance, *quota);
      double used = static_cast<double>(now.group - previous_.group);
      double host = static_cast<double>(now.host - previous_.host);
      // With 4 processors, an allowance of 2, 1 s of host time and 0.25 s used: 0.25 * 4 * 1000 /
      // (1 * 2) = 500, half the allowance.
      sample = static_cast<int64_t>(used * *cpus * 1000 / (host * allowance));
    }
    // After a failed reading the old baseline stays, so the next sample spans the gap.
    previous_ = now;
    have_previous_ = true;
  }
  int64_t old = usage_.load(std::memory_order_relaxed);
  // The cast truncates: from 0, two samples of 500 give 25, then 48.
  usage_.store(
      static_cast<int64_t>(0.95 * static_cast<double>(old) + 0.05 * static_cast<double>(sample)),
      std::memory_order_relaxed);
  return sample;
}

void CpuSampler::Start() {
  task_.Start(kInterval, [this] { Sample(); });
}

CpuSampler& ProcessCpu() {
  // Never destroyed: its task runs until the process ends.
  static CpuSampler* sampler = [] {
    auto* s = new CpuSampler(CpuReader("/"));
    s->Start();
    return s;
  }();
  return *sampler;
}

int64_t CpuUsage() { return ProcessCpu().Usage(); }

}  // namespace observability
