// Pieces of the Prometheus text exposition format 0.0.4.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace observability {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A sample value: shortest round-trip decimal, "+Inf", "-Inf" or "NaN".
std::string FormatMetricValue(double v);

// "# HELP <name> <help>\n# TYPE <name> <type>\n", help escaped.
void AppendMetricHeader(std::string* out, std::string_view name, std::string_view help,
                        std::string_view type);

// One sample line: name{k="v",...} value. `extra_name`/`extra_value` add one
// trailing label (the histogram's "le") when not empty.
void AppendSample(std::string* out, std::string_view name,
                  const std::vector<std::string>& label_names,
                  const std::vector<std::string>& label_values, std::string_view extra_name,
                  std::string_view extra_value, double value);

}  // namespace observability
