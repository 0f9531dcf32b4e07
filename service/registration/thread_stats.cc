/*
 * Builds a snapshot of per-thread kernel counters by walking /proc/self/task and parsing four
 * small files for each thread. A thread may end during the walk; its unreadable files come back as
 * empty text and the fields read from them keep their defaults.
 */
#include "service/registration/thread_stats.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lifecycle {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint64_t StatusField(const std::string& status, const std::string& name) {
  size_t at = status.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 10);
}

}  // namespace

std::map<pid_t, ThreadStat> ReadThreadStats() {
  std::map<pid_t, ThreadStat> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    pid_t tid = std::atoi(e->d_name);
    std::string base = std::string("/proc/self/task/") + e->d_name + "/";
    ThreadStat t;
    t.name = Slurp(base + "comm");
    if (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    std::string stat = Slurp(base + "stat");
    // The name in parentheses may itself contain ")" or spaces, so the last ")" counts: in "12 (a)
    // b) S 1" the state S stands two characters after it.
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size()) t.state = stat[close + 2];
    std::string status = Slurp(base + "status");
    // This name is also the tail of the nonvoluntary line; the first match is right because the
    // kernel prints the voluntary line first.
    t.voluntary_switches = StatusField(status, "voluntary_ctxt_switches");
    t.involuntary_switches = StatusField(status, "nonvoluntary_ctxt_switches");
    std::istringstream sched(Slurp(base + "schedstat"));
    sched >> t.run_ns >> t.wait_ns;
    out[tid] = t;
  }
  ::closedir(dir);
  return out;
}

}  // namespace lifecycle
