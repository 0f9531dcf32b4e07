// The process's metrics registry: named sources of metric families (each a
// prometheus-cpp collectable) and the text exposition of all of them, ordered
// by family name, families without samples left out. A removed source is only
// no longer exposed; its families live on, so late recording stays harmless.
// Thread-safe.
#pragma once

#include <prometheus/collectable.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/err/error.h"
#include "common/sync/mutex.h"

namespace observability {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsRegistry {
 public:
  // Fails when a source of the same name is registered.
  common::Error Register(std::string name, std::shared_ptr<const prometheus::Collectable> source);
  // True when a source of that name was registered (and is now removed).
  bool Unregister(std::string_view name);
  // The text exposition format 0.0.4 of every registered source.
  std::string Text() const;

 private:
  mutable common::Mutex mu_;
  std::map<std::string, std::shared_ptr<const prometheus::Collectable>, std::less<>> sources_
      ABSL_GUARDED_BY(mu_);
};

}  // namespace observability
