// Black-box profiling toggle of build/action: SIGUSR2 twice gives six files
// and their records in order, the cpu profile reads with google-pprof, and
// SIGINT during profiling closes the profiles before ending the process.
// GCC 12 reports a false maybe-uninitialized inside std::regex under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "api/proto/action.grpc.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/e2e/lifecycle/shell.h"
#include "tests/support/config.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;

// Starts a server process for each test and drives its profiling by signals, judging the result
// from standard output, exit status and the files left behind. Profiled gives the process a
// TMPDIR, so that the profiles land where File can find them by name. A test waits for the last
// record of a round before it looks at files or order, because signals are handled asynchronously.
const char* const kKinds[] = {"cpu", "mem", "mutex", "block", "trace", "threadcreate"};
// Entry k is the text that precedes the path of the kKinds[k] file, in the order the records must
// appear. Entry 5 also marks the end of a round for the waiting tests, so a new or moved kind
// changes all three arrays, the loop bound 6 and the index 5.
const char* const kEnabled[] = {
    "profile: cpu profiling enabled, ",   "profile: memory profiling enabled (rate 0), ",
    "profile: mutex profiling enabled, ", "profile: block profiling enabled, ",
    "profile: trace enabled, ",           "profile: threadcreate profiling enabled, "};
const char* const kDisabled[] = {
    "profile: cpu profiling disabled, ",   "profile: memory profiling disabled, ",
    "profile: mutex profiling disabled, ", "profile: block profiling disabled, ",
    "profile: trace disabled, ",           "profile: threadcreate profiling disabled, "};

struct Profiled {
  Profiled() {
    // The placeholder is written only to learn a temporary directory, taken as everything before
    // the last slash.
    std::string f = testsupport::WriteTempFile("placeholder", "");
    dir = f.substr(0, f.rfind('/'));
    port = testsupport::FreePort();
    std::string path = testsupport::WriteTempFile(
        "action.yaml", testsupport::MinimalConfig(port, "Log: {Level: info}\n"));
    process = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::ActionBinary(), "-f", path},
        std::vector<std::string>{"TMPDIR=" + dir});
    // Tests assert this before signalling, since SIGUSR2 by default ends a process that has no
    // handler for it yet.
    ready = envelope::testing::WaitForPort(port, 20s);
  }
  // The profile file of `kind` in the directory ("" when there is none).
  std::string File(const std::string& kind) const {
    // The whole name must match: for pid 42 and kind "cpu", action-42-cpu-1234567890.pprof does.
    // Directory order is unspecified and the first match wins, so the lookup suits a process that
    // has profiled once.
    std::regex name("action-" + std::to_string(process->pid()) + "-" + kind + R"(-\d{10}\.pprof)");
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (std::regex_match(e.path().filename().string(), name)) return e.path().string();
    }
    return "";
  }
  // Positions of the lines in standard output, in the given order.
  void ExpectInOrder(const char* const* lines) const {
    std::string out = process->Stdout();
    size_t at = 0;
    for (int k = 0; k < 6; ++k) {
      // Each search starts at the previous hit, so a record written too early is not found. A
      // failed assertion here leaves only this method, and the calling test goes on.
      size_t found = out.find(std::string(lines[k]) + File(kKinds[k]), at);
      ASSERT_NE(found, std::string::npos) << lines[k] << "\n" << out;
      at = found;
    }
  }
  std::string dir;
  int port = 0;
  bool ready = false;
  std::unique_ptr<testsupport::Process> process;
};

TEST(ProfilingTest, TwoSigusr2GiveSixPrivateFilesAndTheirRecords) {
  Profiled s;
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  s.process->Signal(SIGUSR2);
  ASSERT_TRUE(s.process->WaitForStdout(kEnabled[5], 5s)) << s.process->Stdout();
  s.ExpectInOrder(kEnabled);

  // Some work to profile: a second of calls.
  auto channel = envelope::testing::Dial("127.0.0.1:" + std::to_string(s.port));
  auto stub = action::Action::NewStub(channel);
  // The replies are ignored, as the calls only give the profiler something to record.
  for (auto end = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < end;) {
    grpc::ClientContext ctx;
    action::Request req;
    action::Response resp;
    stub->Ping(&ctx, req, &resp);
  }
  s.process->Signal(SIGUSR2);
  ASSERT_TRUE(s.process->WaitForStdout(kDisabled[5], 5s)) << s.process->Stdout();
  s.ExpectInOrder(kDisabled);

  for (const char* kind : kKinds) {
    std::string path = s.File(kind);
    // With an empty path ExpectInOrder looks for the bare record text, so the file's existence is
    // established here.
    ASSERT_FALSE(path.empty()) << kind;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the file's place would show its own
    // mode; the mask 07777 also covers the set-id and sticky bits.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << kind;
    EXPECT_GT(st.st_size, 0) << kind;
  }
  // The binary is passed along so that addresses can be resolved to symbols; the "Total: " line
  // shows that the profile was parsed.
  std::string pprof = lifecycletest::Shell("google-pprof --text " + testsupport::ActionBinary() +
                                           " " + s.File("cpu"));
  EXPECT_NE(pprof.find("Total: "), std::string::npos) << pprof;
  std::string threads;
  // Extraction stops at white space, so this checks that the file opens with a lone "#" as its
  // first word.
  std::ifstream(s.File("threadcreate")) >> threads;
  EXPECT_EQ(threads, "#");

  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5s), 0);
}

TEST(ProfilingTest, SigintWhileProfilingClosesTheProfilesThenEndsTheProcess) {
  Profiled s;
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  s.process->Signal(SIGUSR2);
  ASSERT_TRUE(s.process->WaitForStdout(kEnabled[5], 5s)) << s.process->Stdout();
  s.process->Signal(SIGINT);
  // A negative value means death by that signal, not a normal exit, unlike SIGTERM above, which
  // yields 0.
  EXPECT_EQ(s.process->Wait(5s), -SIGINT);
  std::string out = s.process->Stdout();
  size_t caught = out.find("profile: caught interrupt, stopping profiles");
  ASSERT_NE(caught, std::string::npos) << out;
  // Searching from the interrupt message proves that the last profile was closed after the signal
  // was caught.
  EXPECT_NE(out.find(kDisabled[5], caught), std::string::npos) << out;
}

TEST(ProfilingTest, SigintWithoutProfilingEndsTheProcessAtOnce) {
  Profiled s;
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  s.process->Signal(SIGINT);
  EXPECT_EQ(s.process->Wait(2s), -SIGINT);
  // Without a running profile, no profiling record may appear at all, not even the interrupt
  // message.
  EXPECT_EQ(s.process->Stdout().find("profile:"), std::string::npos);
}

}  // namespace
