// Runs build/action (or any program) as a child process for black-box tests:
// standard output and error go to files the test can read while it runs.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  // Starts `argv[0]` with the given arguments, extra environment ("K=V") and
  // working directory (empty: the current one).
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
          const std::string& cwd = "");
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the child to exit; returns its exit status, or -signal, or
  // std::nullopt-like -1000 when it did not end within `limit`.
  int Wait(std::chrono::milliseconds limit);
  void Signal(int sig);
  int pid() const { return pid_; }

  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until standard output holds `text` (true) or `limit` passes (false).
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  int pid_ = -1;
  bool exited_ = false;
  std::string dir_;
};

// The path of build/action (from ACTION_BUILD_DIR).
std::string ActionBinary();
// A free TCP port on 127.0.0.1, handed to no other test process while this one runs.
int FreePort();
// A new empty directory under TMPDIR (or /tmp); the caller removes it.
std::string MakeTempDir();
// Removes `dir` and everything under it; a missing one is no error.
void RemoveTree(const std::string& dir);
// Writes `text` to a new file named `name` in a fresh temporary directory;
// returns the path. The directory, with whatever the test put beside the
// file, is removed when the test process ends.
std::string WriteTempFile(const std::string& name, const std::string& text);

}  // namespace testsupport
