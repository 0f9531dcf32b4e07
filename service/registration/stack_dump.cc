/*
 * Collects a text backtrace of each thread listed in /proc/self/task, one thread after the other.
 * AllThreadStacks resets g_count, names the thread in g_target and signals it; OnStackSignal,
 * running on that thread, fills g_frames and stores the frame count, for which the caller polls.
 * The single set of globals allows one request at a time, and InstallStackSignal has to come
 * first, since the default action of a real-time signal ends the process.
 */
#include "service/registration/stack_dump.h"

#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace lifecycle {

namespace {

constexpr int kMaxFrames = 64;

// The one request in progress; written by the watcher, answered by the handler.
std::atomic<pid_t> g_target{0};
void* g_frames[kMaxFrames];
std::atomic<int> g_count{-1};

// SIGRTMIN is a run-time value in glibc, so this cannot be a constant.
int StackSignal() { return SIGRTMIN + 4; }

void OnStackSignal(int) {
  int saved = errno;
  // A thread that enters the handler after its turn no longer matches g_target and records
  // nothing. The count is stored after the frames are written, so a value of 0 or more means they
  // are ready.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == g_target.load()) {
    g_count.store(::backtrace(g_frames, kMaxFrames));
  }
  errno = saved;
}

std::string Symbolize(void* const* frames, int n) {
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    std::string s = symbols != nullptr ? symbols[i] : "?";
    size_t open = s.find('(');
    size_t plus = s.find('+', open == std::string::npos ? 0 : open);
    // Turns "app(_Z3foov+0x1a)" into "app(foo()+0x1a)"; a frame without a name, such as
    // "app(+0x1a)", or with a name that does not demangle stays as it is.
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      int status = 0;
      char* name = abi::__cxa_demangle(s.substr(open + 1, plus - open - 1).c_str(), nullptr,
                                       nullptr, &status);
      if (status == 0 && name != nullptr) s = s.substr(0, open + 1) + name + s.substr(plus);
      std::free(name);
    }
    out += "  " + s + "\n";
  }
  std::free(symbols);
  return out;
}

std::string ThreadName(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<pid_t> Threads() {
  std::vector<pid_t> tids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return tids;
}

}  // namespace

void InstallStackSignal() {
  void* warm[1];
  ::backtrace(warm, 1);  // loads the unwinder outside any signal handler
  struct sigaction sa = {};
  sa.sa_handler = OnStackSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(StackSignal(), &sa, nullptr);
}

std::string AllThreadStacks() {
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  std::string out;
  for (pid_t tid : Threads()) {
    out += "thread " + std::to_string(tid) + " [" + ThreadName(tid) + "]:\n";
    if (tid == self) {
      void* frames[kMaxFrames];
      out += Symbolize(frames, ::backtrace(frames, kMaxFrames));
    } else {
      g_count.store(-1);
      g_target.store(tid);
      if (::syscall(SYS_tgkill, ::getpid(), tid, StackSignal()) == 0) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (g_count.load() < 0 && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      g_target.store(0);
      int n = g_count.exchange(-1);
      out += n >= 0 ? Symbolize(g_frames, n) : "  (no answer)\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace lifecycle
