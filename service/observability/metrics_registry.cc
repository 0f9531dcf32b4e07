/*
 * Maps names to metric sources and renders them all as one text. Registering and unregistering
 * change the map under the mutex, while rendering copies the pointers out, then collects, sorts
 * and serializes without the lock.
 */
#include "service/observability/metrics_registry.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <vector>

#include "common/sync/mutex.h"

namespace observability {

common::Error MetricsRegistry::Register(std::string name,
                                        std::shared_ptr<const prometheus::Collectable> source) {
  common::MutexLock lock(&mu_);
  if (sources_.count(name)) return common::Error::New("duplicate metric family: " + name);
  sources_.emplace(std::move(name), std::move(source));
  return {};
}

bool MetricsRegistry::Unregister(std::string_view name) {
  common::MutexLock lock(&mu_);
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = sources_.find(name);
  if (it == sources_.end()) return false;
  sources_.erase(it);
  return true;
}

std::string MetricsRegistry::Text() const {
  std::vector<std::shared_ptr<const prometheus::Collectable>> sources;
  {
    // Slow sources thus do not hold up registration, and the copied pointers keep a source alive
    // if it is unregistered meanwhile.
    common::MutexLock lock(&mu_);
    for (const auto& [name, s] : sources_) sources.push_back(s);
  }
  std::vector<prometheus::MetricFamily> families;
  for (const auto& s : sources) {
    for (auto& f : s->Collect()) {
      if (!f.metric.empty()) families.push_back(std::move(f));
    }
  }
  // Sources come in the order of their registered names, but one source can yield several
  // families, so the families need their own sort.
  std::stable_sort(families.begin(), families.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace observability
