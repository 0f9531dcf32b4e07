/*
 * Switches a set of profiles on with one call of ToggleProfiling and off with the next. Start
 * opens a file per kind and takes a snapshot of the threads and the allocator; Stop takes a second
 * one and writes reports from the pair. CPU sampling is left to gperftools, and the trace to a
 * thread that writes as it goes. One State holds all of this under its mutex, except the atomic
 * flag and the semaphore, which the tracer and the SIGINT handler use without the lock.
 */
#include "service/registration/profiling.h"

#include <gperftools/profiler.h>
#include <malloc.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "common/sync/mutex.h"
#include "service/logging/logging.h"
#include "service/registration/dump_file.h"
#include "service/registration/thread_stats.h"

namespace lifecycle {

namespace {

// The values index kLines and the arrays in State, so their order must match the rows of kLines;
// kKinds is the count and stays last.
enum Kind { kCpu, kMem, kMutex, kBlock, kTrace, kThreadCreate, kKinds };

// `kind` becomes part of the dump file's name; the rest are log formats. The memory row's
// `enabled` takes the rate before the path.
struct Lines {
  const char* kind;
  const char* enabled;
  const char* disabled;
  const char* failed;  // path, reason
};

// In the order the profiles start and stop.
const Lines kLines[kKinds] = {
    {"cpu", "profile: cpu profiling enabled, {}", "profile: cpu profiling disabled, {}",
     "profile: could not create cpu profile {:?}: {}"},
    {"mem", "profile: memory profiling enabled (rate {}), {}",
     "profile: memory profiling disabled, {}", "profile: could not create memory profile {:?}: {}"},
    {"mutex", "profile: mutex profiling enabled, {}", "profile: mutex profiling disabled, {}",
     "profile: could not create mutex profile {:?}: {}"},
    {"block", "profile: block profiling enabled, {}", "profile: block profiling disabled, {}",
     "profile: could not create block profile {:?}: {}"},
    {"trace", "profile: trace enabled, {}", "profile: trace disabled, {}",
     "profile: could not create trace output file {:?}: {}"},
    {"threadcreate", "profile: threadcreate profiling enabled, {}",
     "profile: threadcreate profiling disabled, {}",
     "profile: could not create threadcreate profile {:?}: {}"},
};

// The allocator does not sample: the memory profile holds its totals.
constexpr int kMemRate = 0;
// The header line written by Trace states this interval as text, so the two change together.
constexpr auto kTraceEvery = std::chrono::milliseconds(10);

struct State {
  common::Mutex mu;
  bool active ABSL_GUARDED_BY(mu) = false;
  std::string path[kKinds] ABSL_GUARDED_BY(mu);
  // -1 marks a kind with no open file. A new kind needs its own -1 here: a missing entry would
  // become 0, which Stop takes for an open descriptor.
  int fd[kKinds] ABSL_GUARDED_BY(mu) = {-1, -1, -1, -1, -1, -1};
  std::map<pid_t, ThreadStat> threads_at_start ABSL_GUARDED_BY(mu);
  std::string mem_at_start ABSL_GUARDED_BY(mu);
  std::thread tracer ABSL_GUARDED_BY(mu);
  // Atomic because the tracer reads it without mu, which Stop holds while joining that thread.
  std::atomic<bool> tracing{false};
  sem_t interrupted;
  bool interrupt_caught ABSL_GUARDED_BY(mu) = false;
};

// Never destroyed, since the detached interrupt thread may still be waiting on the semaphore while
// the process exits.
State& S() {
  static State* s = new State;
  return *s;
}

// Continues after a short write: if 4 of 10 bytes go out, the next call starts at the fifth with 6
// left. Any error but EINTR drops the rest silently.
void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::string MallocTotals() {
  struct mallinfo2 m = mallinfo2();
  return fmt::format(
      "arena_bytes {}\nmmapped_bytes {}\nmmapped_chunks {}\nin_use_bytes {}\nfree_bytes {}\n"
      "free_chunks {}\nreleasable_bytes {}\n",
      m.arena, m.hblkhd, m.hblks, m.uordblks, m.fordblks, m.ordblks, m.keepcost);
}

std::string MallocInfoXml() {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = ::open_memstream(&buf, &len);
  if (f == nullptr) return "";
  ::malloc_info(0, f);
  // Closing the stream brings `buf` and `len` up to date, so it must come before they are read;
  // the buffer is then ours to free.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

std::string ThreadLine(pid_t tid, const ThreadStat& t) { return fmt::format("{} {}", tid, t.name); }

// Lists the threads alive at the stop. One with 40 switches at the start and 55 now shows 15; one
// created in between has no earlier figure and counts from 0.
std::string MutexReport(const std::map<pid_t, ThreadStat>& a,
                        const std::map<pid_t, ThreadStat>& b) {
  std::string out =
      "# voluntary context switches per thread while profiling: each is a wait on a lock,\n"
      "# a condition or I/O\n# tid name switches\n";
  for (const auto& [tid, now] : b) {
    auto it = a.find(tid);
    uint64_t before = it == a.end() ? 0 : it->second.voluntary_switches;
    out += ThreadLine(tid, now) + " " + std::to_string(now.voluntary_switches - before) + "\n";
  }
  return out;
}

std::string BlockReport(const std::map<pid_t, ThreadStat>& a,
                        const std::map<pid_t, ThreadStat>& b) {
  std::string out =
      "# scheduler figures per thread while profiling: nanoseconds runnable but waiting for\n"
      "# a CPU, nanoseconds on a CPU, preemptions\n# tid name wait_ns run_ns preempted\n";
  for (const auto& [tid, now] : b) {
    auto it = a.find(tid);
    // A thread that is new since the start is measured against an all-zero record, so its full
    // figures are shown.
    ThreadStat before = it == a.end() ? ThreadStat{} : it->second;
    out += fmt::format("{} {} {} {}\n", ThreadLine(tid, now), now.wait_ns - before.wait_ns,
                       now.run_ns - before.run_ns,
                       now.involuntary_switches - before.involuntary_switches);
  }
  return out;
}

// With threads 10 and 11 at the start and 10 and 12 at the stop, 10 is unmarked, 12 gets "+", and
// 11 follows at the end with "-".
std::string ThreadCreateReport(const std::map<pid_t, ThreadStat>& a,
                               const std::map<pid_t, ThreadStat>& b) {
  std::string out =
      "# threads at the stop; + created while profiling, - ended while profiling\n"
      "# mark tid name\n";
  for (const auto& [tid, t] : b) out += (a.count(tid) ? "  " : "+ ") + ThreadLine(tid, t) + "\n";
  for (const auto& [tid, t] : a) {
    if (!b.count(tid)) out += "- " + ThreadLine(tid, t) + "\n";
  }
  return out;
}

// Every 10 ms one line: milliseconds since the start, then tid:state of
// every thread (R running, S sleeping, D in uninterruptible wait, ...).
void Trace(int fd) {
  auto start = std::chrono::steady_clock::now();
  WriteAll(fd, "# thread states every 10 ms: ms tid:state ...\n");
  while (S().tracing.load()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    std::string line = std::to_string(ms);
    for (const auto& [tid, t] : ReadThreadStats()) line += fmt::format(" {}:{}", tid, t.state);
    WriteAll(fd, line + "\n");
    std::this_thread::sleep_for(kTraceEvery);
  }
}

// A kind that fails to start is logged and left at -1 while the others go on. The snapshots come
// first, so the tracer thread started below is not in threads_at_start.
void Start(State& s, const std::string& program) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) {
  s.threads_at_start = ReadThreadStats();
  s.mem_at_start = MallocTotals();
  for (int k = 0; k < kKinds; ++k) {
    s.path[k] = DumpPath(program, kLines[k].kind, ".pprof");
    common::Result<int> file = CreateExclusive(s.path[k]);
    if (!file.ok()) {
      logging::Errorf(kLines[k].failed, s.path[k], file.error().text());
      continue;
    }
    s.fd[k] = *file;
    // s.fd keeps our own descriptor open meanwhile, which is how Stop knows that the CPU profile
    // is running.
    if (k == kCpu) {
      // The profiler writes through its own descriptor of the file just made.
      std::string self = "/proc/self/fd/" + std::to_string(*file);
      if (!ProfilerStart(self.c_str())) {
        logging::Errorf(kLines[k].failed, s.path[k], "the profiler did not start");
        ::close(s.fd[k]);
        s.fd[k] = -1;
        continue;
      }
    }
    if (k == kTrace) {
      try {
        // Set before the thread exists: Trace tests the flag first and would otherwise end at
        // once.
        s.tracing = true;
        s.tracer = std::thread(Trace, *file);
      } catch (const std::system_error& e) {
        s.tracing = false;
        logging::Errorf("profile: could not start trace: {}", e.what());
        ::close(s.fd[k]);
        s.fd[k] = -1;
        continue;
      }
    }
    if (k == kMem) {
      logging::Infof(kLines[k].enabled, kMemRate, s.path[k]);
    } else {
      logging::Infof(kLines[k].enabled, s.path[k]);
    }
  }
  // Set even if no file could be opened; the next toggle then goes to Stop, which finds nothing to
  // close.
  s.active = true;
}

void Stop(State& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) {
  // One snapshot serves the three thread reports, so they describe the same moment. It is taken
  // before the tracer is joined.
  std::map<pid_t, ThreadStat> now = ReadThreadStats();
  for (int k = 0; k < kKinds; ++k) {
    if (s.fd[k] < 0) continue;
    switch (k) {
      case kCpu:
        ProfilerStop();
        break;
      case kMem:
        WriteAll(s.fd[k], "# glibc allocator totals at the start\n" + s.mem_at_start +
                              "# at the stop\n" + MallocTotals() + "# arenas at the stop\n" +
                              MallocInfoXml());
        break;
      case kMutex:
        WriteAll(s.fd[k], MutexReport(s.threads_at_start, now));
        break;
      case kBlock:
        WriteAll(s.fd[k], BlockReport(s.threads_at_start, now));
        break;
      case kTrace:
        // The tracer sees the flag after its current line and sleep. The join comes before the
        // close, so it cannot write to a closed or reused descriptor.
        s.tracing = false;
        if (s.tracer.joinable()) s.tracer.join();
        break;
      case kThreadCreate:
        WriteAll(s.fd[k], ThreadCreateReport(s.threads_at_start, now));
        break;
    }
    ::close(s.fd[k]);
    s.fd[k] = -1;
    logging::Infof(kLines[k].disabled, s.path[k]);
  }
  s.active = false;
}

// Only posts the semaphore, which is allowed in a signal handler; locking, logging and file writes
// are left to the waiting thread.
void OnInterrupt(int) { ::sem_post(&S().interrupted); }

// From the first start on: SIGINT closes the open profiles, then ends the
// process by its default action.
void CatchInterrupt(State& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mu) {
  // The handler and its thread are installed once and stay for later profiling rounds.
  if (s.interrupt_caught) return;
  s.interrupt_caught = true;
  ::sem_init(&s.interrupted, 0, 0);
  std::thread([] {
    // sem_wait also returns when a signal interrupts it, so it is repeated until a post is really
    // taken.
    while (::sem_wait(&S().interrupted) != 0) {
    }
    logging::Info("profile: caught interrupt, stopping profiles");
    {
      // Waits for a toggle in progress to finish. The lock ends with this block, and SIGINT is
      // raised again only after the files are closed.
      State& state = S();
      common::MutexLock lock(&state.mu);
      if (state.active) Stop(state);
    }
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }).detach();
  // Installed last, when the semaphore is initialised and the thread that waits on it has been
  // started.
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

// The lock is held for the whole switch, so concurrent calls take turns: the second one undoes
// what the first did.
void ToggleProfiling(const std::string& program) {
  State& s = S();
  common::MutexLock lock(&s.mu);
  if (s.active) {
    Stop(s);
    return;
  }
  CatchInterrupt(s);
  Start(s, program);
}

}  // namespace lifecycle
