// Shared test fixture: a log system restarted for every test in a fixed
// environment: the clock at 2024-03-05 14:07:09.123 in a +08:00 zone named
// CST, a fixed caller, no colour, console output captured in temporary files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service/logging/follow_up.h"
#include "service/logging/logging.h"

namespace logging::testing {

inline std::atomic<int64_t> g_fake_ns{0};
inline std::atomic<int64_t> g_fake_mono_ms{1000};

inline SysTime FakeNow() { return SysTime(std::chrono::nanoseconds(g_fake_ns.load())); }
inline int64_t FakeMono() { return g_fake_mono_ms.load(); }

// Nanoseconds since the epoch of a wall-clock time in the +08:00 test zone.
inline int64_t At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  int64_t sec = static_cast<int64_t>(timegm(&tm)) - 8 * 3600;
  return sec * 1000000000 + int64_t{ms} * 1000000;
}

inline std::string ReadFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Polls `done` until it holds or five seconds have passed; returns whether it held.
template <typename F>
bool WaitFor(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class LogTest : public ::testing::Test {
 public:
  static constexpr const char* kTraceHex = "101112131415161718191a1b1c1d1e1f";
  static constexpr const char* kSpanHex = "a0a1a2a3a4a5a6a7";
  static constexpr const char* kTs = "2024-03-05T14:07:09.123+08:00";

 protected:
  void SetUp() override {
    g_fake_ns = At(2024, 3, 5, 14, 7, 9, 123);
    g_fake_mono_ms = 1000;
    char tmpl[] = "/tmp/logtestXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    out_path_ = dir_ + "/stdout";
    err_path_ = dir_ + "/stderr";
    out_fd_ = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    err_fd_ = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    env_.now = &FakeNow;
    env_.mono_millis = &FakeMono;
    env_.zone = FixedZone{8 * 3600, "CST"};
    env_.caller = "logic/addactionloglogic.cc:42";
    env_.color = false;
    env_.out_fd = out_fd_;
    env_.err_fd = err_fd_;
    Restart();
  }

  void TearDown() override {
    logging::Restart();  // the real environment again
    WaitFollowUps();
    ::close(out_fd_);
    ::close(err_fd_);
    std::filesystem::remove_all(dir_);
  }

  // A fresh log system in env_ (after a test changed it, or to set up again).
  void Restart() { logging::Restart(env_); }

  std::string Stdout() const { return ReadFile(out_path_); }
  std::string Stderr() const { return ReadFile(err_path_); }

  static common::TraceIds Trace() {
    common::TraceIds ids;
    for (size_t i = 0; i < ids.trace_id.size(); ++i)
      ids.trace_id[i] = static_cast<uint8_t>(0x10 + i);
    for (size_t i = 0; i < ids.span_id.size(); ++i) ids.span_id[i] = static_cast<uint8_t>(0xa0 + i);
    return ids;
  }
  static common::Context CallContext() { return common::Context().WithTrace(Trace()); }

  std::string dir_, out_path_, err_path_;
  int out_fd_ = -1, err_fd_ = -1;
  Environment env_;
};

}  // namespace logging::testing
