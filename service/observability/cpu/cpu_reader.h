// Readings of processor counters for the process's control group, taken from
// files under a root directory ("/" in production, a fixture tree in tests):
// the group's processor time used, its quota and period, its processor set,
// and the host's processor time from /proc/stat. Both cgroup v2 (one unified
// hierarchy) and cgroup v1 (cpuacct, cpu and cpuset controllers) are read.
// Not thread-safe; one sampler owns one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace observability {

class CpuReader {
 public:
  // `root` is prepended to every path read ("/" for the real system).
  explicit CpuReader(std::string root = "/");

  // Processor time used by the group since it was created, in nanoseconds.
  std::optional<uint64_t> GroupUsage() const;
  // Host processor time: the sum of the first seven counters of the "cpu"
  // line of /proc/stat, in nanoseconds (the counters are in 1/100 s).
  std::optional<uint64_t> HostTime() const;
  // Number of processors in the group's processor set.
  std::optional<int> Processors() const;
  // The quota divided by the period, when the group has a quota.
  std::optional<double> QuotaCpus() const;

  bool v2() const { return v2_; }

 private:
  std::string Path(const std::string& controller, const std::string& file) const;

  std::string root_;
  bool v2_ = false;
  std::string v2_group_;      // group path in the unified hierarchy
  std::string cpu_group_;     // v1: group of the cpu/cpuacct controllers
  std::string cpuset_group_;  // v1: group of the cpuset controller
};

// Parses a processor list such as "0-3,6,8-9"; nullopt when malformed or empty.
std::optional<int> CountProcessorList(const std::string& text);

}  // namespace observability
