#include "service/registration/signal_watcher.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "service/logging/logging.h"
#include "service/registration/done.h"
#include "service/registration/dump_file.h"
#include "service/registration/hooks.h"
#include "service/registration/profiling.h"
#include "service/registration/stack_dump.h"

namespace lifecycle {

namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownHooksAfter = 1s;
constexpr auto kForcedEndAfter = 5500ms;
// How long the forced end waits for the log output to reach its files.
constexpr auto kForcedEndFlush = 500ms;

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

// Lets `sig` reach this thread with its default action from now on.
void RestoreDefault(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Closes the log output (its files drained and synced), waiting at most
// `limit`: a stuck file system must not hold the forced end.
void CloseLogWithin(std::chrono::milliseconds limit) {
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([closed] {
    (void)logging::Close();  // the process is ending
    closed->set_value();
  }).detach();
  done.wait_for(limit);
}

[[noreturn]] void ShutDown() {
  SetDone();
  RestoreDefault(SIGTERM);  // a second SIGTERM ends the process at once
  logging::Info("Got signal SIGTERM, shutting down...");
  RunWrapUpHooks();
  std::this_thread::sleep_for(kShutdownHooksAfter);
  RunShutdownHooks();
  std::this_thread::sleep_for(kForcedEndAfter - kShutdownHooksAfter);
  logging::Infof("Still alive after {}, going to force kill the process...", "5.5s");
  CloseLogWithin(kForcedEndFlush);
  ::kill(::getpid(), SIGTERM);
  for (;;) ::pause();
}

void DumpStacks(const std::string& program) {
  std::string path = DumpPath(program, "stacks", ".dump");
  logging::Infof("Got signal SIGUSR1, dumping the stack of every thread to {}", path);
  common::Result<int> file = CreateExclusive(path);
  if (!file.ok()) {
    logging::Errorf("Failed to create the stack dump file: {}", file.error().text());
    return;
  }
  std::string text = AllThreadStacks();
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(*file, p, left);
    if (n <= 0) {
      logging::Errorf("Failed to write the stack dump file {}", path);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(*file);
}

void Watch(std::string program) {
  sigset_t set = WatchedSignals();
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    switch (sig) {
      case SIGTERM:
        ShutDown();
      case SIGUSR1:
        DumpStacks(program);
        break;
      case SIGUSR2:
        ToggleProfiling(program);
        break;
    }
  }
}

}  // namespace

void StartSignalWatcher(const std::string& program) {
  sigset_t set = WatchedSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  InstallStackSignal();
  std::thread(Watch, program).detach();
}

}  // namespace lifecycle
