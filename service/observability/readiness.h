// The process's readiness probes: named flags, one per server, that the dev
// server's health route reports. A probe is added once and lives for the rest
// of the process. Thread-safe (the list is guarded by one lock).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace observability {

class ReadinessProbe {
 public:
  explicit ReadinessProbe(std::string name, bool ready) : name_(std::move(name)), ready_(ready) {}
  const std::string& name() const { return name_; }
  bool ready() const { return ready_.load(); }
  void MarkReady() { ready_ = true; }

 private:
  const std::string name_;
  std::atomic<bool> ready_;
};

// Adds a probe to the process's list and returns it.
std::shared_ptr<ReadinessProbe> AddReadinessProbe(std::string name, bool ready = true);

// The probes in the order they were added.
std::vector<std::shared_ptr<const ReadinessProbe>> ReadinessProbes();

// Empties the list (tests).
void ClearReadinessProbesForTest();

}  // namespace observability
