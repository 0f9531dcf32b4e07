// Alert reports: components that detect an overload (breakers, the load
// shedder) raise a report with a message. At most one report is emitted per
// 5 minutes as one alert-level log record; the others are discarded and
// counted, and the next emitted report says how many were dropped. The
// service set-up switches reports off process-wide in every mode but "pro".
#pragma once

#include <absl/functional/function_ref.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/sync/mutex.h"
#include "service/observability/clock.h"

namespace observability {

// Raises a report through the process-wide reporter.
void ReportAlert(std::string_view message);
// The same, the message built only when the report is emitted: a component
// raising a report on every refused call pays for its text once per interval.
void ReportAlert(absl::FunctionRef<std::string()> message);
// Switches the process-wide reporter on or off (on at start).
void SetAlertsEnabled(bool enabled);

// The host name, or a random 16-hex-digit stand-in drawn once per process
// when the host name cannot be read.
const std::string& HostName();

// One rate-limited reporter. Thread-safe.
class AlertReporter {
 public:
  static constexpr std::chrono::minutes kInterval{5};

  struct Options {
    Clock clock;
    // Receives the content of each emitted report; default logging::Alert.
    std::function<void(std::string_view)> sink;
  };

  AlertReporter() : AlertReporter(Options{}) {}
  explicit AlertReporter(Options options);

  void Report(std::string_view message);
  // `message` is called only when the report is emitted.
  void Report(absl::FunctionRef<std::string()> message);
  void SetEnabled(bool enabled);

 private:
  std::string Compose(std::string_view message, int64_t dropped) const;

  Options options_;
  common::Mutex mu_;
  bool enabled_ ABSL_GUARDED_BY(mu_) = true;
  // Whether last_ holds the time of an emitted report.
  bool emitted_ ABSL_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point last_ ABSL_GUARDED_BY(mu_);
  int64_t dropped_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace observability
