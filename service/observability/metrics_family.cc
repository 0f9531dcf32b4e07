#include "service/observability/metrics_family.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "service/observability/metrics_switch.h"
#include "service/observability/metrics_text.h"

namespace observability {

namespace internal {

// Each value is prefixed by its length, so distinct lists never share a key.
template <typename Series>
std::string_view SeriesMap<Series>::Key(LabelValues values) {
  thread_local std::string key;
  key.clear();
  for (std::string_view v : values) {
    uint32_t n = static_cast<uint32_t>(v.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(v);
  }
  return key;
}

template <typename Series>
Series* SeriesMap<Series>::Find(LabelValues values) const {
  std::string_view key = Key(values);
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second.series.get();
}

template <typename Series>
template <typename Make>
Series* SeriesMap<Series>::Get(LabelValues values, Make make) {
  if (Series* s = Find(values)) return s;
  std::string key(Key(values));
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) {
    Entry e{std::vector<std::string>(values.begin(), values.end()), make()};
    it = map_.emplace(std::move(key), std::move(e)).first;
  }
  return it->second.series.get();
}

template <typename Series>
std::vector<std::pair<std::vector<std::string>, const Series*>> SeriesMap<Series>::Sorted() const {
  std::vector<std::pair<std::vector<std::string>, const Series*>> out;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    out.reserve(map_.size());
    for (const auto& [key, e] : map_) out.emplace_back(e.values, e.series.get());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace internal

CounterVec::CounterVec(std::string name, std::string help, std::vector<std::string> label_names)
    : name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {}

void CounterVec::Add(LabelValues values, double delta) {
  if (!MetricsEnabled() || values.size() != label_names_.size() || !(delta >= 0)) return;
  series_.Get(values, [] { return std::make_unique<Series>(); })
      ->value.fetch_add(delta, std::memory_order_relaxed);
}

double CounterVec::Value(LabelValues values) const {
  const Series* s = series_.Find(values);
  return s ? s->value.load(std::memory_order_relaxed) : 0;
}

void CounterVec::WriteText(std::string* out) const {
  auto all = series_.Sorted();
  if (all.empty()) return;
  AppendMetricHeader(out, name_, help_, "counter");
  for (const auto& [values, s] : all) {
    AppendSample(out, name_, label_names_, values, {}, {},
                 s->value.load(std::memory_order_relaxed));
  }
}

HistogramVec::HistogramVec(std::string name, std::string help, std::vector<std::string> label_names,
                           std::vector<double> bounds)
    : name_(std::move(name)),
      help_(std::move(help)),
      label_names_(std::move(label_names)),
      bounds_(std::move(bounds)) {}

void HistogramVec::Observe(LabelValues values, double v) {
  if (!MetricsEnabled() || values.size() != label_names_.size()) return;
  Series* s = series_.Get(values, [this] { return std::make_unique<Series>(bounds_.size() + 1); });
  size_t i = std::isnan(v) ? bounds_.size()
                           : std::lower_bound(bounds_.begin(), bounds_.end(), v) - bounds_.begin();
  s->buckets[i].fetch_add(1, std::memory_order_relaxed);
  s->sum.fetch_add(v, std::memory_order_relaxed);
}

uint64_t HistogramVec::Count(LabelValues values) const {
  const Series* s = series_.Find(values);
  uint64_t n = 0;
  if (s) {
    for (const auto& b : s->buckets) n += b.load(std::memory_order_relaxed);
  }
  return n;
}

double HistogramVec::Sum(LabelValues values) const {
  const Series* s = series_.Find(values);
  return s ? s->sum.load(std::memory_order_relaxed) : 0;
}

void HistogramVec::WriteText(std::string* out) const {
  auto all = series_.Sorted();
  if (all.empty()) return;
  AppendMetricHeader(out, name_, help_, "histogram");
  const std::string bucket = name_ + "_bucket";
  for (const auto& [values, s] : all) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i < s->buckets.size(); ++i) {
      cumulative += s->buckets[i].load(std::memory_order_relaxed);
      std::string le = i < bounds_.size() ? FormatMetricValue(bounds_[i]) : "+Inf";
      AppendSample(out, bucket, label_names_, values, "le", le, static_cast<double>(cumulative));
    }
    AppendSample(out, name_ + "_sum", label_names_, values, {}, {},
                 s->sum.load(std::memory_order_relaxed));
    AppendSample(out, name_ + "_count", label_names_, values, {}, {},
                 static_cast<double>(cumulative));
  }
}

}  // namespace observability
