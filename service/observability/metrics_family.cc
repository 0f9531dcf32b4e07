#include "service/observability/metrics_family.h"

#include <mutex>

#include "service/observability/metrics_switch.h"

namespace observability {

namespace internal {

// Each value is prefixed by its length, so distinct lists never share a key.
template <typename Metric>
std::string_view SeriesCache<Metric>::Key(LabelValues values) {
  thread_local std::string key;
  key.clear();
  for (std::string_view v : values) {
    uint32_t n = static_cast<uint32_t>(v.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(v);
  }
  return key;
}

template <typename Metric>
Metric* SeriesCache<Metric>::Find(LabelValues values) const {
  std::string_view key = Key(values);
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

template <typename Metric>
template <typename Make>
Metric* SeriesCache<Metric>::Get(LabelValues values, Make make) {
  if (Metric* m = Find(values)) return m;
  std::string key(Key(values));
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) it = map_.emplace(std::move(key), make()).first;
  return it->second;
}

}  // namespace internal

namespace {

prometheus::Labels LabelsOf(const std::vector<std::string>& names, LabelValues values) {
  prometheus::Labels labels;
  auto v = values.begin();
  for (const std::string& n : names) labels.emplace(n, std::string(*v++));
  return labels;
}

}  // namespace

CounterVec::CounterVec(std::string name, std::string help, std::vector<std::string> label_names)
    : FamilySource(std::move(name), std::move(label_names)),
      family_(&prometheus::BuildCounter().Name(name_).Help(std::move(help)).Register(*registry_)) {}

void CounterVec::Add(LabelValues values, double delta) {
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
