/*
 * Keeps one process-wide list of probes, which the functions below reach through List and use
 * under its mutex.
 */
#include "service/observability/readiness.h"

#include "common/sync/mutex.h"

namespace observability {

namespace {

struct ProbeList {
  common::Mutex mu;
  std::vector<std::shared_ptr<ReadinessProbe>> probes ABSL_GUARDED_BY(mu);
};

ProbeList& List() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static ProbeList* list = new ProbeList();
  return *list;
}

}  // namespace

std::shared_ptr<ReadinessProbe> AddReadinessProbe(std::string name, bool ready) {
  auto probe = std::make_shared<ReadinessProbe>(std::move(name), ready);
  ProbeList& l = List();
  common::MutexLock lock(&l.mu);
  l.probes.push_back(probe);
  return probe;
}

std::vector<std::shared_ptr<const ReadinessProbe>> ReadinessProbes() {
  ProbeList& l = List();
  common::MutexLock lock(&l.mu);
  // Copies the pointers under the lock; callers then walk their copy without it.
  return {l.probes.begin(), l.probes.end()};
}

void ClearReadinessProbesForTest() {
  ProbeList& l = List();
  common::MutexLock lock(&l.mu);
  l.probes.clear();
}

}  // namespace observability
