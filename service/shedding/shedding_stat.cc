/*
 * Drains three relaxed counters into one text line; Start has the periodic task log that line
 * through TakeReport at each interval.
 */
#include "service/shedding/shedding_stat.h"

#include <fmt/format.h>

#include "service/logging/logging.h"

namespace shedding {

SheddingStat::SheddingStat(std::string name, std::function<int64_t()> cpu)
    : name_(std::move(name)), cpu_(std::move(cpu)) {}

std::string SheddingStat::TakeReport() {
  // Separate exchanges: a call counted between them may straddle two reports, but no count is
  // lost.
  int64_t total = total_.exchange(0, std::memory_order_relaxed);
  int64_t pass = pass_.exchange(0, std::memory_order_relaxed);
  int64_t drop = drop_.exchange(0, std::memory_order_relaxed);
  int64_t cpu = cpu_ ? cpu_() : 0;
  return fmt::format("({}) {} [1m], cpu: {}, total: {}, pass: {}, drop: {}", name_,
                     drop > 0 ? "shedding_stat_drop" : "shedding_stat", cpu, total, pass, drop);
}

void SheddingStat::Start() {
  task_.Start(kInterval, [this] { logging::Statf("{}", TakeReport()); });
}

}  // namespace shedding
