// Metric families with labels: counter vectors and histogram vectors. A series
// (one set of label values) is found under a shared lock and then updated with
// atomic adds, so concurrent recording never waits on a global lock. Recording
// is a no-op while the metrics switch is off, and when the number of label
// values does not match the family's label names.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace observability {

// A family in a registry: a name and its text exposition.
class MetricFamily {
 public:
  virtual ~MetricFamily() = default;
  virtual const std::string& name() const = 0;
  // Appends the family in the text format; nothing while it has no series.
  virtual void WriteText(std::string* out) const = 0;
};

using LabelValues = std::initializer_list<std::string_view>;

namespace internal {

// Label values -> series, created on first use and kept for the family's life.
template <typename Series>
class SeriesMap {
 public:
  // The series for `values`, created with make() when missing.
  template <typename Make>
  Series* Get(LabelValues values, Make make);
  Series* Find(LabelValues values) const;
  // Every series with its label values, sorted by the values.
  std::vector<std::pair<std::vector<std::string>, const Series*>> Sorted() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Entry {
    std::vector<std::string> values;
    std::unique_ptr<Series> series;
  };
  static std::string_view Key(LabelValues values);

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> map_;
};

}  // namespace internal

class CounterVec : public MetricFamily {
 public:
  CounterVec(std::string name, std::string help, std::vector<std::string> label_names);

  void Inc(LabelValues values) { Add(values, 1); }
  // Adds `delta` (ignored when negative).
  void Add(LabelValues values, double delta);
  // The current value (0 when the series does not exist).
  double Value(LabelValues values) const;

  const std::string& name() const override { return name_; }
  void WriteText(std::string* out) const override;

 private:
  struct Series {
    std::atomic<double> value{0};
  };
  std::string name_, help_;
  std::vector<std::string> label_names_;
  internal::SeriesMap<Series> series_;
};

class HistogramVec : public MetricFamily {
 public:
  // `bounds` are the upper bounds of the buckets, increasing; +Inf is implied.
  HistogramVec(std::string name, std::string help, std::vector<std::string> label_names,
               std::vector<double> bounds);

  void Observe(LabelValues values, double v);
  // The number of observations (0 when the series does not exist).
  uint64_t Count(LabelValues values) const;
  double Sum(LabelValues values) const;

  const std::string& name() const override { return name_; }
  void WriteText(std::string* out) const override;

 private:
  struct Series {
    explicit Series(size_t n) : buckets(n) {}
    std::vector<std::atomic<uint64_t>> buckets;  // per bucket, last one is +Inf
    std::atomic<double> sum{0};
  };
  std::string name_, help_;
  std::vector<std::string> label_names_;
  std::vector<double> bounds_;
  internal::SeriesMap<Series> series_;
};

}  // namespace observability
