/*
 * Builds the process metrics afresh at each collection from files under /proc and from system
 * calls. The stat file is parsed once and feeds several families, while the descriptor limit and
 * count are read independently, so a failure in one source leaves the others in place. The boot
 * time is the one value kept between collections. Each figure becomes a family with a single
 * sample and no labels.
 */
#include "service/observability/metrics_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace observability {

namespace {

// CPU time is already in seconds and memory in bytes, but start_ticks stays in clock ticks since
// boot until Collect converts it.
struct ProcStat {
  double cpu_seconds = 0;
  double start_ticks = 0;
  double virtual_bytes = 0;
  double resident_bytes = 0;
  double threads = 0;
};

// /proc/self/stat; fields counted from the one after the command name.
std::optional<ProcStat> ReadProcStat() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may itself hold spaces or parentheses, so only the last ')' surely ends it.
  size_t paren = line.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(paren + 1));
  std::vector<std::string> f;
  for (std::string t; fields >> t;) f.push_back(t);
  // f[0] is the state, field 3 in proc(5) numbering, so f[i] is field i + 3: user and system time
  // (14 and 15) are f[11] and f[12]. The highest index used is 21, hence 22 fields.
  if (f.size() < 22) return std::nullopt;
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  ProcStat s;
  s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
  s.start_ticks = std::stod(f[19]);
  s.virtual_bytes = std::stod(f[20]);
  // Resident size is given in pages, unlike the virtual size: 100 pages of 4096 bytes make 409600.
  s.resident_bytes = std::stod(f[21]) * page;
  s.threads = std::stod(f[17]);
  return s;
}

std::optional<double> BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    // Searching backwards from position 0 can match only there, which makes this a prefix test;
    // the number starts after its six characters.
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

void Add(std::vector<prometheus::MetricFamily>* out, const char* name, const char* help,
         prometheus::MetricType type, double v) {
  prometheus::ClientMetric m;
  // The serializer reads the member that belongs to the family's type, so the value must go into
  // the matching one.
  if (type == prometheus::MetricType::Counter) {
    m.counter.value = v;
  } else {
    m.gauge.value = v;
  }
  out->push_back(prometheus::MetricFamily{name, help, type, {m}});
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessMetrics::Collect() const {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> families;
  auto* out = &families;
  std::optional<ProcStat> stat;
  // std::stod throws on text that is no number or is out of range; uncaught, that would lose the
  // whole collection.
  try {
    stat = ReadProcStat();
  } catch (const std::exception&) {  // a malformed number
    stat.reset();
  }
  if (stat) {
    Add(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
        MetricType::Counter, stat->cpu_seconds);
  }
  struct rlimit lim {};
  // An unlimited setting has no meaningful number, so the family is left out.
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    Add(out, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
        static_cast<double>(lim.rlim_cur));
  }
  std::error_code ec;
  double fds = 0;
  // The count includes the descriptor that the iteration itself holds open. An error at any step
  // ends the loop with ec set, and the partial count is then dropped.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++fds;
  }
  if (!ec) Add(out, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge, fds);
  if (stat) {
    Add(out, "process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
        stat->resident_bytes);
    // Read at the first collection that gets here and kept for the process's life, a failed read
    // included.
    static const std::optional<double> boot = [] {
      try {
        return BootTime();
      } catch (const std::exception&) {
        return std::optional<double>();
      }
    }();
    if (boot) {
      // For example, boot at 1000000 and a start at 500 ticks, with 100 ticks a second, give
      // 1000005.
      Add(out, "process_start_time_seconds",
          "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
          *boot + stat->start_ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
    }
    Add(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge,
        stat->virtual_bytes);
    Add(out, "process_threads", "Number of OS threads in the process.", MetricType::Gauge,
        stat->threads);
  }
  return families;
}

}  // namespace observability
