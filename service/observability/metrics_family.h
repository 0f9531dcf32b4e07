// Metric families with labels, counter vectors and histogram vectors, each
// kept in a prometheus-cpp family of its own registry. The metric object of
// every set of label values is cached here after its first use, so recording
// finds it under a shared lock and never takes the registry's lock. Recording
// is a no-op while the metrics switch is off, and when the number of label
// values does not match the family's label names. Thread-safe.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/sync/mutex.h"

namespace observability {

using LabelValues = std::initializer_list<std::string_view>;

namespace internal {

// Label values -> metric object of the family, created on first use and kept
// for the family's life (the family owns the objects). Lookups take no lock:
// an insert-only open-addressing table whose slots are published with atomic
// stores; inserts and growth are serialised by a mutex, and tables outgrown
// are kept until the cache ends (they add at most the size of the last one).
template <typename Metric>
class SeriesCache {
 public:
  SeriesCache();
  Metric* Find(LabelValues values) const;
  // The object for `values`, made by make() when missing.
  template <typename Make>
  Metric* Get(LabelValues values, Make make);

 private:
  struct Entry {
    std::vector<std::string> values;
    size_t hash;
    Metric* metric;
  };
  struct Table {
    explicit Table(size_t n) : slots(n) {}
    std::vector<std::atomic<const Entry*>> slots;  // size a power of two
  };
  static size_t Hash(LabelValues values);
  static const Entry* Lookup(const Table& t, LabelValues values, size_t hash);
  static void Place(Table& t, const Entry* e);

  std::atomic<Table*> table_;
  common::Mutex mu_;  // inserts
  size_t count_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<std::unique_ptr<Table>> tables_ ABSL_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Entry>> entries_ ABSL_GUARDED_BY(mu_);
};

}  // namespace internal

// A family and the registry holding it, as one source of the exposition.
class FamilySource {
 public:
  const std::string& name() const { return name_; }
  // What the process registry collects (metrics_registry.h).
  std::shared_ptr<const prometheus::Collectable> collectable() const { return registry_; }

 protected:
  FamilySource(std::string name, std::vector<std::string> label_names)
      : name_(std::move(name)),
        label_names_(std::move(label_names)),
        registry_(std::make_shared<prometheus::Registry>()) {}

  std::string name_;
  std::vector<std::string> label_names_;
  std::shared_ptr<prometheus::Registry> registry_;
};

class CounterVec : public FamilySource {
 public:
  CounterVec(std::string name, std::string help, std::vector<std::string> label_names);

  void Inc(LabelValues values) { Add(values, 1); }
  // Adds `delta` (ignored when negative).
  void Add(LabelValues values, double delta);
  // The current value (0 when the series does not exist).
  double Value(LabelValues values) const;

 private:
  prometheus::Family<prometheus::Counter>* family_;
  internal::SeriesCache<prometheus::Counter> series_;
};

class HistogramVec : public FamilySource {
 public:
  // `bounds` are the upper bounds of the buckets, increasing; +Inf is implied.
  HistogramVec(std::string name, std::string help, std::vector<std::string> label_names,
               std::vector<double> bounds);

  void Observe(LabelValues values, double v);
  // The number of observations (0 when the series does not exist).
  uint64_t Count(LabelValues values) const;
  double Sum(LabelValues values) const;

 private:
  prometheus::Histogram::BucketBoundaries bounds_;
  prometheus::Family<prometheus::Histogram>* family_;
  internal::SeriesCache<prometheus::Histogram> series_;
};

}  // namespace observability
