/*
 * Builds metrics text piece by piece at the end of a string the caller owns, so one buffer can
 * gather a whole page. For a metric the caller appends the header first and then its sample lines;
 * no state is kept between calls. Help text and label values pass through one escaping helper,
 * while metric names, label names and types are written as given and must already be valid.
 */
#include "service/observability/metrics_text.h"

#include <fmt/format.h>

#include <cmath>

namespace observability {

namespace {

// `quote` is set for label values, where a bare double quote would end the value early; help text
// is unquoted and keeps it.
void AppendEscaped(std::string* out, std::string_view s, bool quote) {
  for (char c : s) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '"':
        if (quote) {
          *out += "\\\"";
          break;
        }
        [[fallthrough]];
      default:
        *out += c;
    }
  }
}

void AppendLabel(std::string* out, bool first, std::string_view name, std::string_view value) {
  if (!first) *out += ',';
  *out += name;
  *out += "=\"";
  AppendEscaped(out, value, true);
  *out += '"';
}

}  // namespace

std::string FormatMetricValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // NaN and infinities are handled above because fmt would print them as "nan" and "inf".
  return fmt::format("{}", v);
}

void AppendMetricHeader(std::string* out, std::string_view name, std::string_view help,
                        std::string_view type) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  AppendEscaped(out, help, false);
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

void AppendSample(std::string* out, std::string_view name,
                  const std::vector<std::string>& label_names,
                  const std::vector<std::string>& label_values, std::string_view extra_name,
                  std::string_view extra_value, double value) {
  *out += name;
  if (!label_names.empty() || !extra_name.empty()) {
    *out += '{';
    bool first = true;
    // Stops at the shorter list, so a name without a value is left out.
    for (size_t i = 0; i < label_names.size() && i < label_values.size(); ++i) {
      AppendLabel(out, first, label_names[i], label_values[i]);
      first = false;
    }
    // `first` is still true when no label was written, so no comma leads.
    if (!extra_name.empty()) AppendLabel(out, first, extra_name, extra_value);
    *out += '}';
  }
  *out += ' ';
  *out += FormatMetricValue(value);
  *out += '\n';
}

}  // namespace observability
