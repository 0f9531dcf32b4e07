/*
 * Limits how often alert texts go out and puts a header of time, cluster, host and dropped count
 * before each. The free functions forward to one process-wide reporter. Report decides under the
 * mutex whether a message passes, then builds the text and calls the sink with the mutex released,
 * so a slow sink does not hold up other callers.
 */
#include "service/observability/alert.h"

#include <fmt/format.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/sync/mutex.h"
#include "service/logging/host.h"
#include "service/logging/logging.h"

namespace observability {

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// The result is a view into `s`; text of blanks alone gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// Never deleted, so reports raised during process exit still find it.
AlertReporter& ProcessReporter() {
  static AlertReporter* reporter = new AlertReporter();
  return *reporter;
}

}  // namespace

const std::string& HostName() { return logging::HostName(); }

void ReportAlert(std::string_view message) { ProcessReporter().Report(message); }
void ReportAlert(absl::FunctionRef<std::string()> message) { ProcessReporter().Report(message); }

void SetAlertsEnabled(bool enabled) { ProcessReporter().SetEnabled(enabled); }

AlertReporter::AlertReporter(Options options) : options_(std::move(options)) {
  // Calling an empty std::function throws, so the default is filled in before any report.
  if (!options_.sink) options_.sink = [](std::string_view text) { logging::Alert(text); };
}

void AlertReporter::SetEnabled(bool enabled) {
  common::MutexLock lock(&mu_);
  enabled_ = enabled;
}

void AlertReporter::Report(std::string_view message) {
  Report([message] { return std::string(message); });
}

void AlertReporter::Report(absl::FunctionRef<std::string()> message) {
  int64_t dropped = 0;
  {
    common::MutexLock lock(&mu_);
    // Tested before the limit, so a switched-off report neither counts as dropped nor starts an
    // interval.
    if (!enabled_) return;
    auto now = options_.clock.Mono();
    // The first report passes whatever last_ holds, and one exactly 5 minutes after the last
    // emitted one passes too.
    if (emitted_ && now - last_ < kInterval) {
      ++dropped_;
      return;
    }
    emitted_ = true;
    last_ = now;
    dropped = dropped_;
    dropped_ = 0;
  }
  options_.sink(Compose(message(), dropped));
}

std::string AlertReporter::Compose(std::string_view message, int64_t dropped) const {
  std::time_t t = std::chrono::system_clock::to_time_t(options_.clock.Wall());
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0.
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}\n", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  const char* cluster = std::getenv("CLUSTER_NAME");
  if (cluster != nullptr && cluster[0] != '\0') out += fmt::format("cluster: {}\n", cluster);
  out += fmt::format("host: {}\n", HostName());
  if (dropped > 0) out += fmt::format("dropped: {}\n", dropped);
  out += TrimSpace(message);
  return out;
}

}  // namespace observability
