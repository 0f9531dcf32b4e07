// A registry of metric families and the text exposition of all of them,
// ordered by family name. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/err/error.h"
#include "service/observability/metrics_family.h"

namespace observability {

class MetricsRegistry {
 public:
  // Fails when a family of the same name is registered.
  common::Error Register(std::shared_ptr<const MetricFamily> family);
  // True when a family of that name was registered (and is now removed).
  bool Unregister(std::string_view name);
  // The text exposition format 0.0.4 of every registered family.
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const MetricFamily>, std::less<>> families_;
};

}  // namespace observability
