#include "service/observability/metrics_registry.h"

#include <vector>

namespace observability {

common::Error MetricsRegistry::Register(std::shared_ptr<const MetricFamily> family) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, inserted] = families_.emplace(family->name(), family);
  if (!inserted) return common::Error::New("duplicate metric family: " + family->name());
  return {};
}

bool MetricsRegistry::Unregister(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = families_.find(name);
  if (it == families_.end()) return false;
  families_.erase(it);
  return true;
}

std::string MetricsRegistry::Text() const {
  std::vector<std::shared_ptr<const MetricFamily>> families;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [name, f] : families_) families.push_back(f);
  }
  std::string out;
  for (const auto& f : families) f->WriteText(&out);
  return out;
}

}  // namespace observability
