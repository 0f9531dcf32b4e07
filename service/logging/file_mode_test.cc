/*
 * Runs file and volume logging end to end: tests log through the public calls, then read back the
 * files under the fixture's directory. Records wait in a queue before they reach a file, so a test
 * either closes the logger, which drains the queues, or polls the file before it moves the clock.
 * Time comes from g_fake_ns and g_fake_mono_ms, which makes the stamps in backup names
 * predictable. A rotation starts background work, so the tests that rotate call WaitFollowUps()
 * before they check the backups. A few tests drive FileDestination, LogFile or a rotation rule
 * directly.
 */
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/logging/file_destination.h"
#include "service/logging/follow_up.h"
#include "service/logging/log_file.h"
#include "service/logging/logging.h"
#include "service/logging/rotation.h"
#include "service/logging/testing/log_fixture.h"

namespace logging {
namespace {

using testing::At;
using ::testing::ElementsAre;
using testing::g_fake_mono_ms;
using testing::g_fake_ns;
using ::testing::HasSubstr;
using testing::Lines;
using testing::LogTest;
using testing::ReadFile;
using testing::WaitFor;

class FileModeTest : public LogTest {
 protected:
  // Rotation, compression and limits stay at their defaults here; the midnight test relies on the
  // default rotation being daily.
  LogConf Conf() {
    LogConf c;
    c.Mode = "file";
    c.Path = dir_ + "/logs";
    return c;
  }
  std::string LogPath(const std::string& name) const { return dir_ + "/logs/" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/logs")) {
      out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before tests compare them
    // as a list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives an empty string when the file cannot be opened. gzread returns 0 at the end and -1 on an
  // error, and both stop the loop.
  std::string Gunzip(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    if (f == nullptr) return out;
    char buf[4096];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
  }
  // Creates an empty file, or empties an existing one; the parent directory must exist already.
  static void Touch(const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); }
};

TEST_F(FileModeTest, KindsGoToTheirFilesAndCloseDrainsTheQueues) {
  ASSERT_TRUE(logging::SetUp(Conf()).ok());
  Logger log(CallContext());
  for (int i = 0; i < 1000; ++i) log.Infof("record {}", i);
  log.Debug("debug is below the default threshold");
  log.Slow("slow");
  log.Error("error");
  Alert("alert");
  Severe("severe");
  Statf("stat");
  // Closing before reading is what makes the counts exact: all 1000 queued records are on disk by
  // then, in the order logged. A debug record let through would make it 1001.
  ASSERT_TRUE(Close().ok());

  auto access = Lines(ReadFile(LogPath("access.log")));
  ASSERT_EQ(access.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(nlohmann::json::parse(access[static_cast<size_t>(i)])["content"],
              "record " + std::to_string(i));
  }
  auto content = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const auto& l : Lines(ReadFile(LogPath(file))))
      out.push_back(nlohmann::json::parse(l)["content"]);
    return out;
  };
  EXPECT_THAT(content("slow.log"), ElementsAre("slow"));
  // Alerts share error.log with ordinary errors, in the order logged, while severe records have a
  // file of their own.
  EXPECT_THAT(content("error.log"), ElementsAre("error", "alert"));
  EXPECT_THAT(content("severe.log"), ElementsAre("severe"));
  EXPECT_THAT(content("stat.log"), ElementsAre("stat"));
  EXPECT_EQ(Stdout() + Stderr(), "");

  // After close, records go to a fresh console writer.
  Info("late");
  EXPECT_THAT(Stdout(), HasSubstr("\"content\":\"late\""));
}

TEST_F(FileModeTest, ExistingFileIsAppendedTo) {
  std::filesystem::create_directories(dir_ + "/logs");
  {
    FILE* f = std::fopen(LogPath("access.log").c_str(), "w");
    std::fputs("old line\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(logging::SetUp(Conf()).ok());
  Info("new");
  ASSERT_TRUE(Close().ok());
  auto lines = Lines(ReadFile(LogPath("access.log")));
  // The old line plus one new record; had opening truncated the file, there would be one line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "old line");
}

TEST_F(FileModeTest, SetUpFailures) {
  LogConf c = Conf();
  c.Path = "";
  EXPECT_EQ(logging::SetUp(c).text(), "log path must be set");
  Restart();
  // Path is set again, so this failure comes from the missing ServiceName alone.
  c = Conf();
  c.Mode = "volume";
  EXPECT_EQ(logging::SetUp(c).text(), "log service name must be set");
  Restart();
  // A regular file stands where a parent directory is needed, so creating the log directory
  // beneath it fails.
  Touch(dir_ + "/file");
  c.Mode = "file";
  c.Path = dir_ + "/file/logs";
  EXPECT_EQ(logging::SetUp(c).text(), "mkdir " + dir_ + "/file/logs: Not a directory");
}

TEST_F(FileModeTest, VolumeModeAddsServiceAndHostDirectories) {
  LogConf c = Conf();
  c.Mode = "volume";
  c.ServiceName = "action.rpc";
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info("v");
  ASSERT_TRUE(Close().ok());
  std::string dir = dir_ + "/logs/action.rpc/" + HostName() + "/";
  // Only access.log received a record; the other four exist because set-up opens all five.
  for (const char* f : {"access.log", "error.log", "severe.log", "slow.log", "stat.log"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + f)) << f;
  }
  EXPECT_THAT(ReadFile(dir + "access.log"), HasSubstr("\"content\":\"v\""));
}

TEST_F(FileModeTest, RecordHandedToAClosedFileGoesToFallback) {
  auto rule = NewDailyRule(LogPath("x.log"), 0, false);
  std::filesystem::create_directories(dir_ + "/logs");
  auto file = LogFile::Open(LogPath("x.log"), std::move(rule), false);
  ASSERT_TRUE(file.ok());
  std::string before = "before\n", after = "after\n";
  ASSERT_TRUE(file.value()->Write(before).ok());
  ASSERT_TRUE(file.value()->Close().ok());
  // The late record is reported to the caller as an error and still comes out on stderr with a
  // time in front, while the file stays as closing left it.
  EXPECT_EQ(file.value()->Write(after).text(), "error: log file closed");
  EXPECT_EQ(ReadFile(LogPath("x.log")), "before\n");
  EXPECT_EQ(Stderr(), "2024/03/05 14:07:09 after\n");
}

// The descriptor this process holds on `path`, or -1.
int DescriptorOf(const std::string& path) {
  // Entries here are symbolic links named by descriptor number. One may vanish between listing and
  // reading; ec is then set and the entry is skipped instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path && !ec) {
      return std::stoi(e.path().filename().string());
    }
  }
  return -1;
}

// Files made to fail their closing (their descriptors are taken away, so that
// syncing them fails): every file is still drained and closed, and the first
// failure in the order access, error, severe, slow, stat is returned.
TEST_F(FileModeTest, CloseDrainsAndClosesEveryFileAndReturnsTheFirstFailure) {
  const std::pair<Level, std::string> kFiles[] = {{Level::kInfo, "access.log"},
                                                  {Level::kError, "error.log"},
                                                  {Level::kSevere, "severe.log"},
                                                  {Level::kSlow, "slow.log"},
                                                  {Level::kStat, "stat.log"}};
  // Names within a case follow the closing order, so failing[0] is the file whose error must come
  // back: for severe.log with stat.log, that is severe.log. The empty case checks that an
  // undisturbed close succeeds.
  const std::vector<std::string> cases[] = {
      {},
      {"access.log"},
      {"error.log"},
      {"access.log", "slow.log"},
      {"severe.log", "stat.log"},
      {"stat.log"},
      {"access.log", "error.log", "severe.log", "slow.log", "stat.log"}};
  int n = 0;
  for (const auto& failing : cases) {
    SCOPED_TRACE(::testing::PrintToString(failing));
    // A new directory per case means that each file starts empty and should hold exactly one line.
    const std::string dir = dir_ + "/case" + std::to_string(n++);
    auto dest = FileDestination::Open(Conf(), dir);
    ASSERT_TRUE(dest.ok());
    for (const auto& [level, name] : kFiles) dest.value()->Write(level, name + "\n");
    std::vector<int> fds;
    for (const std::string& name : failing) fds.push_back(DescriptorOf(dir + "/" + name));
    // A name that was not found gave -1, for which close() fails and ends the test.
    for (int fd : fds) ASSERT_EQ(::close(fd), 0);

    common::Error err = dest.value()->Close();
    if (failing.empty()) {
      EXPECT_TRUE(err.ok()) << err.text();
    } else {
      EXPECT_EQ(err.text(), "sync " + dir + "/" + failing[0] + ": Bad file descriptor");
    }
    for (const auto& [level, name] : kFiles) {
      const bool fails = std::find(failing.begin(), failing.end(), name) != failing.end();
      // The writer may or may not have stored its line before the descriptor was taken away, so
      // contents are compared only for undisturbed files.
      if (!fails) {
        EXPECT_EQ(ReadFile(dir + "/" + name), name + "\n") << name << " drained";
      }
      // A closed file hands a record to the fallback output.
      dest.value()->Write(level, "late " + name + "\n");
      EXPECT_THAT(Stderr(), HasSubstr("late " + name)) << name << " closed";
      if (!fails) {
        EXPECT_EQ(ReadFile(dir + "/" + name), name + "\n") << name << " after close";
      }
    }
  }
}

TEST_F(FileModeTest, DailyRotationAtMidnight) {
  g_fake_ns = At(2024, 3, 5, 23, 59, 59, 900);
  ASSERT_TRUE(logging::SetUp(Conf()).ok());
  Info("before midnight");
  Info("still the 5th");
  // The writer looks at the clock as it appends: let it write the first two on the 5th.
  ASSERT_TRUE(WaitFor([&] { return Lines(ReadFile(LogPath("access.log"))).size() == 2; }));
  g_fake_ns = At(2024, 3, 6, 0, 0, 0, 100);
  Info("after midnight");
  ASSERT_TRUE(Close().ok());
  // Comes after Close() because the rotation may happen only while the queue drains; an earlier
  // wait could find no task yet.
  WaitFollowUps();
  // The backup is named for the day its records were written, the 5th, not for the 6th, when the
  // rotation happens.
  auto old_lines = Lines(ReadFile(LogPath("access.log-2024-03-05")));
  ASSERT_EQ(old_lines.size(), 2u);
  EXPECT_THAT(old_lines[1], HasSubstr("still the 5th"));
  auto new_lines = Lines(ReadFile(LogPath("access.log")));
  ASSERT_EQ(new_lines.size(), 1u);
  EXPECT_THAT(new_lines[0], HasSubstr("\"@timestamp\":\"2024-03-06T00:00:00.100+08:00\""));
  EXPECT_THAT(new_lines[0], HasSubstr("after midnight"));
}

TEST_F(FileModeTest, DailyRotationCompressesAndRemovesBackupsOlderThanKeepDays) {
  std::filesystem::create_directories(dir_ + "/logs");
  for (const char* old :
       {"access.log-2024-02-01.gz", "access.log-2024-03-01.gz", "access.log-2024-03-02.gz",
        "access.log-2024-03-03.gz", "access.log-2024-01-01"}) {
    Touch(LogPath(old));
  }
  LogConf c = Conf();
  c.Compress = true;
  c.KeepDays = 3;
  g_fake_ns = At(2024, 3, 5, 12, 0, 0);
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info("day five");
  // The record has to reach the file before the date moves, or it would be written on the 6th and
  // miss the backup.
  ASSERT_TRUE(WaitFor(
      [&] { return ReadFile(LogPath("access.log")).find("day five") != std::string::npos; }));
  g_fake_ns = At(2024, 3, 6, 8, 0, 0);
  Info("day six");
  // The archive's name appears as soon as compression opens it, which shows that the task has
  // started but not that it has finished.
  ASSERT_TRUE(
      WaitFor([&] { return std::filesystem::exists(LogPath("access.log-2024-03-05.gz")); }));
  // Waits before closing, unlike the other rotation tests: the task logs its own progress, and
  // those records reach access.log only while the file logger is open.
  WaitFollowUps();
  ASSERT_TRUE(Close().ok());
  // Kept: three days back from the 6th is the 3rd; the uncompressed 01-01 is no candidate.
  EXPECT_THAT(Names(), ElementsAre("access.log", "access.log-2024-01-01",
                                   "access.log-2024-03-03.gz", "access.log-2024-03-05.gz",
                                   "error.log", "severe.log", "slow.log", "stat.log"));
  EXPECT_THAT(Gunzip(LogPath("access.log-2024-03-05.gz")), HasSubstr("day five"));
  std::string access = ReadFile(LogPath("access.log"));
  EXPECT_THAT(
      access,
      HasSubstr("\"content\":\"compressing log file: " + LogPath("access.log-2024-03-05") + "\""));
  EXPECT_THAT(access, HasSubstr("\"content\":\"compressed log file: " +
                                LogPath("access.log-2024-03-05") + ", took "));
}

TEST_F(FileModeTest, SizeRotationAtMaxSize) {
  LogConf c = Conf();
  c.Rotation = "size";
  c.MaxSize = 1;
  c.Encoding = "plain";
  // The caller is fixed because its text counts towards the line length: 8 characters of
  // "\tcaller=" and 8 of "c/c.cc:1".
  env_.caller = "c/c.cc:1";
  Restart();
  ASSERT_TRUE(logging::SetUp(c).ok());
  // Plain line: 29 (timestamp) + 1 + 6 + 1 + content + "\tcaller=c/c.cc:1" (16) + 1.
  const size_t overhead = 29 + 1 + 6 + 1 + 16 + 1;
  const size_t line = 1024;
  // The overhead is 54, so the body is 970 characters and a line with its newline is 1024 bytes.
  std::string body(line - overhead, 'x');
  for (int i = 0; i < 1024; ++i) Info(body);  // exactly 1 MiB: no rotation yet
  ASSERT_TRUE(
      WaitFor([&] { return std::filesystem::file_size(LogPath("access.log")) == 1024u * 1024u; }));
  g_fake_ns = At(2024, 3, 5, 15, 0, 0);
  Info("next");
  ASSERT_TRUE(Close().ok());
  WaitFollowUps();
  // The record logged at 15:00 causes the rotation, yet the backup bears 14:07:09: its stamp is
  // not the moment of rotation.
  std::string backup = LogPath("access-2024-03-05T14:07:09+08:00.log");
  EXPECT_EQ(std::filesystem::file_size(backup), 1024u * 1024u);
  auto lines = Lines(ReadFile(LogPath("access.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("\tnext\t"));
}

// Stamps have whole seconds and the clock stands still here, so all the backups want the same
// name; the suffixes ~1 and ~2 keep them from replacing one another.
TEST_F(FileModeTest, RotationsWithinOneSecondKeepEveryBackup) {
  LogConf c = Conf();
  c.Rotation = "size";
  c.MaxSize = 1;
  ASSERT_TRUE(logging::SetUp(c).ok());
  const std::string big(1024 * 1024, 'x');
  for (const char* tag : {"one", "two", "three"}) Infof("{} {}", tag, big);  // each rotates first
  ASSERT_TRUE(Close().ok());
  WaitFollowUps();
  std::string stamp = LogPath("access-2024-03-05T14:07:09+08:00");
  // Yields a plain bool, so a failed check does not print a megabyte of text.
  auto has = [](const std::string& text, const char* needle) {
    return text.find(needle) != std::string::npos;
  };
  EXPECT_EQ(ReadFile(stamp + ".log"), "");  // the empty file of the first rotation
  // The second rotation moves out the file holding "one", the third the file holding "two"; no
  // later record pushes out "three".
  EXPECT_TRUE(has(ReadFile(stamp + "~1.log"), "\"one x"));
  EXPECT_TRUE(has(ReadFile(stamp + "~2.log"), "\"two x"));
  EXPECT_TRUE(has(ReadFile(LogPath("access.log")), "\"three x"));
}

TEST_F(FileModeTest, SizeRotationKeepsMaxBackups) {
  std::filesystem::create_directories(dir_ + "/logs");
  for (const char* old :
       {"access-2024-03-01T00:00:00+08:00.log", "access-2024-03-02T00:00:00+08:00.log",
        "access-2024-03-03T00:00:00+08:00.log", "access-2024-03-04T00:00:00+08:00.log"}) {
    Touch(LogPath(old));
  }
  LogConf c = Conf();
  c.Rotation = "size";
  c.MaxSize = 1;
  c.MaxBackups = 3;
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info(std::string(1024 * 1024, 'x'));  // would take the file past 1 MiB: rotates first
  ASSERT_TRUE(Close().ok());
  WaitFollowUps();
  auto names = Names();
  std::vector<std::string> backups;
  for (const auto& n : names) {
    // A prefix test; the dash leaves out the live access.log.
    if (n.rfind("access-", 0) == 0) backups.push_back(n);
  }
  // The first rotation left five backups (four old and an empty one); the two oldest went.
  EXPECT_THAT(backups, ElementsAre("access-2024-03-03T00:00:00+08:00.log",
                                   "access-2024-03-04T00:00:00+08:00.log",
                                   "access-2024-03-05T14:07:09+08:00.log"));
}

// Neither KeepDays nor MaxBackups is set, so backups from the year 2000 must outlive a rotation of
// either kind.
TEST_F(FileModeTest, NoLimitsMeansNoRemoval) {
  std::filesystem::create_directories(dir_ + "/logs");
  Touch(LogPath("access-2000-01-01T00:00:00+08:00.log"));
  Touch(LogPath("access.log-2000-01-01"));
  for (const char* rotation : {"size", "daily"}) {
    Restart();
    LogConf c = Conf();
    c.Rotation = rotation;
    c.MaxSize = 1;
    ASSERT_TRUE(logging::SetUp(c).ok());
    // A body one byte over 1 MiB forces the size rotation; the step of one day below forces the
    // daily one.
    Info(std::string(1024 * 1024 + 1, 'x'));
    // The product, 8.64e13 nanoseconds, does not fit a 32-bit int.
    g_fake_ns += int64_t{86400} * 1000000000;
    Info("y");
    ASSERT_TRUE(Close().ok());
    WaitFollowUps();
  }
  EXPECT_TRUE(std::filesystem::exists(LogPath("access-2000-01-01T00:00:00+08:00.log")));
  EXPECT_TRUE(std::filesystem::exists(LogPath("access.log-2000-01-01")));
}

TEST_F(FileModeTest, SizeRuleOutdatedByKeepDays) {
  std::filesystem::create_directories(dir_ + "/logs");
  for (const char* f :
       {"access-2024-03-01T10:00:00+08:00.log.gz", "access-2024-03-03T10:00:00+08:00.log.gz",
        "access-2024-03-04T10:00:00+08:00.log.gz", "access-2024-03-01T10:00:00+08:00.log",
        "other-2024-03-01T10:00:00+08:00.log.gz"}) {
    Touch(LogPath(f));
  }
  auto rule = NewSizeRule(LogPath("access.log"), 2, 0, 1, true);
  // The archive of 03-03T10:00 misses the limit by about four hours and is listed; that of 03-04
  // is not. The uncompressed backup and the "other" file are old enough too, but are no candidates
  // for this rule.
  auto outdated = rule->OutdatedFiles();
  ASSERT_TRUE(outdated.ok());
  // Two days before 2024-03-05T14:07:09 is 03-03T14:07:09.
  EXPECT_THAT(*outdated, ElementsAre(LogPath("access-2024-03-01T10:00:00+08:00.log.gz"),
                                     LogPath("access-2024-03-03T10:00:00+08:00.log.gz")));
  // A directory that cannot be opened gives an error, not an empty list.
  auto missing = NewDailyRule(dir_ + "/nowhere/access.log", 1, false)->OutdatedFiles();
  EXPECT_EQ(missing.error().text(), "open " + dir_ + "/nowhere/: No such file or directory");
}

TEST_F(FileModeTest, StackCooldownAndDiscardedRecord) {
  ASSERT_TRUE(logging::SetUp(Conf()).ok());
  g_fake_mono_ms = 50;  // within the first 100 ms of the process: dropped
  Stack("early");
  g_fake_mono_ms = 1000;
  Stack("first");
  // The 100 ms count from the last record let through: 1050 is 50 ms after 1000 and is dropped,
  // 1110 is 110 ms after it and passes.
  g_fake_mono_ms = 1050;
  Stack("dropped");
  g_fake_mono_ms = 1110;
  Stack("third");
  ASSERT_TRUE(Close().ok());
  std::vector<std::string> contents;
  for (const auto& l : Lines(ReadFile(LogPath("error.log")))) {
    std::string c = nlohmann::json::parse(l)["content"];
    // Further lines of the content are cut off, leaving just the message to compare.
    contents.push_back(c.substr(0, c.find('\n')));
  }
  // A record that passes is preceded by the number dropped since the previous one. The count then
  // starts again, so the second notice also says 1, not 2.
  EXPECT_THAT(contents, ElementsAre("Discarded 1 error messages", "first",
                                    "Discarded 1 error messages", "third"));
}

}  // namespace
}  // namespace logging
