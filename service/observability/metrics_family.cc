/*
 * Records labelled counters and histograms in prometheus-cpp families, with a cache in front that
 * maps label values to the metric object. A recording call checks the switch and the number of
 * labels, then asks the cache, which probes its current table without a lock. Only a miss takes
 * the mutex, creates the metric through the family and publishes the entry. Reads of a value go
 * through the same cache but never create a series.
 */
#include "service/observability/metrics_family.h"

#include <algorithm>

#include "common/sync/mutex.h"
#include "service/observability/metrics_switch.h"

namespace observability {

namespace internal {

template <typename Metric>
size_t SeriesCache<Metric>::Hash(LabelValues values) {
  size_t h = values.size();
  for (std::string_view v : values) {
    // Mixing in the running hash makes the result depend on the order of the values, so swapped
    // labels normally hash apart.
    h ^= std::hash<std::string_view>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

template <typename Metric>
SeriesCache<Metric>::SeriesCache() {
  tables_.push_back(std::make_unique<Table>(16));
  table_.store(tables_.back().get(), std::memory_order_release);
}

template <typename Metric>
const typename SeriesCache<Metric>::Entry* SeriesCache<Metric>::Lookup(const Table& t,
                                                                       LabelValues values,
                                                                       size_t hash) {
  // The size is a power of two, so the mask replaces a modulo: with 16 slots, hash 31 starts at
  // slot 15 and the next probe wraps to 0.
  const size_t mask = t.slots.size() - 1;
  // The loop has no other bound than an empty slot, which exists because Get keeps the table at
  // most half full.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    // Pairs with the release store in Place, so the entry's fields are visible once its pointer
    // is.
    const Entry* e = t.slots[i].load(std::memory_order_acquire);
    if (e == nullptr) return nullptr;
    // The hash is a cheap filter; the full comparison separates label sets whose hashes collide.
    if (e->hash == hash &&
        std::equal(e->values.begin(), e->values.end(), values.begin(), values.end())) {
      return e;
    }
  }
}

template <typename Metric>
void SeriesCache<Metric>::Place(Table& t, const Entry* e) {
  const size_t mask = t.slots.size() - 1;
  // Relaxed loads are enough here, since slots are written only under the mutex or in a table no
  // reader has yet.
  size_t i = e->hash & mask;
  while (t.slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & mask;
  t.slots[i].store(e, std::memory_order_release);
}

template <typename Metric>
Metric* SeriesCache<Metric>::Find(LabelValues values) const {
  const Entry* e = Lookup(*table_.load(std::memory_order_acquire), values, Hash(values));
  return e ? e->metric : nullptr;
}

template <typename Metric>
template <typename Make>
Metric* SeriesCache<Metric>::Get(LabelValues values, Make make) {
  if (Metric* m = Find(values)) return m;
  size_t hash = Hash(values);
  common::MutexLock lock(&mu_);
  Table* t = table_.load(std::memory_order_relaxed);
  // Another thread may have added the series between the first lookup and the lock; without this
  // second look it would get two entries.
  if (const Entry* e = Lookup(*t, values, hash)) return e->metric;
  // The label strings are copied because the caller's views may end with the call.
  entries_.push_back(std::make_unique<Entry>(
      Entry{std::vector<std::string>(values.begin(), values.end()), hash, make()}));
  const Entry* e = entries_.back().get();
  // With 16 slots the eighth entry still fits (16 > 16 is false); the ninth doubles the table to
  // 32.
  if (++count_ * 2 > t->slots.size()) {  // keep the table at most half full
    auto bigger = std::make_unique<Table>(t->slots.size() * 2);
    // The new entry is already in entries_, so this places it too.
    for (const auto& old : entries_) Place(*bigger, old.get());
    // Published only once filled. A reader still on the old table can miss the new entry, but then
    // repeats the lookup under the mutex, and the old table stays allocated for it.
    table_.store(bigger.get(), std::memory_order_release);
    tables_.push_back(std::move(bigger));
  } else {
    Place(*t, e);
  }
  return e->metric;
}

}  // namespace internal

namespace {

prometheus::Labels LabelsOf(const std::vector<std::string>& names, LabelValues values) {
  prometheus::Labels labels;
  auto v = values.begin();
  // The iterator is not checked against the end, so callers must have compared the number of
  // values with the names first.
  for (const std::string& n : names) labels.emplace(n, std::string(*v++));
  return labels;
}

}  // namespace

CounterVec::CounterVec(std::string name, std::string help, std::vector<std::string> label_names)
    : FamilySource(std::move(name), std::move(label_names)),
      family_(&prometheus::BuildCounter().Name(name_).Help(std::move(help)).Register(*registry_)) {}

void CounterVec::Add(LabelValues values, double delta) {
  // Written as a negation so that NaN is refused as well as negative amounts.
  if (!MetricsEnabled() || values.size() != label_names_.size() || !(delta >= 0)) return;
  series_.Get(values, [&] { return &family_->Add(LabelsOf(label_names_, values)); })
      ->Increment(delta);
}

double CounterVec::Value(LabelValues values) const {
  const prometheus::Counter* c = series_.Find(values);
  return c ? c->Value() : 0;
}

HistogramVec::HistogramVec(std::string name, std::string help, std::vector<std::string> label_names,
                           std::vector<double> bounds)
    : FamilySource(std::move(name), std::move(label_names)),
      bounds_(std::move(bounds)),
      family_(
          &prometheus::BuildHistogram().Name(name_).Help(std::move(help)).Register(*registry_)) {}

void HistogramVec::Observe(LabelValues values, double v) {
  if (!MetricsEnabled() || values.size() != label_names_.size()) return;
  // The lambda runs only for a new series, which is given the family's bounds; it captures by
  // reference because Get calls it before returning.
  series_.Get(values, [&] { return &family_->Add(LabelsOf(label_names_, values), bounds_); })
      ->Observe(v);
}

uint64_t HistogramVec::Count(LabelValues values) const {
  prometheus::Histogram* h = series_.Find(values);
  return h ? h->Collect().histogram.sample_count : 0;
}

double HistogramVec::Sum(LabelValues values) const {
  prometheus::Histogram* h = series_.Find(values);
  return h ? h->Collect().histogram.sample_sum : 0;
}

}  // namespace observability
