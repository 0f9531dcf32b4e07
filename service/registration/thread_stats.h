// Per-thread figures read from /proc/self/task, for the profiles that this
// process can honestly give without instrumenting its locks: names, states,
// context switches and scheduler wait times.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace lifecycle {

struct ThreadStat {
  std::string name;
  char state = '?';                   // R, S, D, ... (/proc/<tid>/stat)
  uint64_t voluntary_switches = 0;    // gave up the CPU: waited on a lock, a condition or I/O
  uint64_t involuntary_switches = 0;  // preempted
  uint64_t run_ns = 0;                // time on the CPU (schedstat)
  uint64_t wait_ns = 0;               // time runnable but waiting for a CPU (schedstat)
};

// Every thread of the process by thread id.
std::map<pid_t, ThreadStat> ReadThreadStats();

}  // namespace lifecycle
