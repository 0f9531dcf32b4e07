/*
 * Writes records through the public logging functions and compares the captured standard output
 * and standard error with the expected lines. The fixture supplies a fixed time, caller text and
 * trace ids, so that whole lines can be compared byte for byte. Debug, info and stat records are
 * expected on standard output; slow, error, stack, severe and alert records on standard error.
 * Because SetUp takes effect once, a test that needs a second configuration calls Restart first,
 * and empties the capture file where earlier lines would spoil the comparison.
 */
#include "service/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "service/logging/testing/log_fixture.h"

namespace logging {
namespace {

using ::testing::HasSubstr;
using testing::Lines;
using testing::LogTest;
using ::testing::StartsWith;

class ConsoleTest : public LogTest {};

// Builds the JSON line by hand. `content_json` goes in as it stands, so text must arrive with its
// quotes. `extra_before_level` has to end with a comma and `after_level` has to begin with one, or
// the line is not valid JSON. Alert and Severe pass a null location, hence `caller` false for
// them.
std::string Expected(const std::string& content_json, const std::string& level,
                     const std::string& extra_before_level = "", bool caller = true,
                     const std::string& after_level = "") {
  std::string s = std::string("{\"@timestamp\":\"") + LogTest::kTs + "\",";
  if (caller) s += "\"caller\":\"logic/addactionloglogic.cc:42\",";
  s += "\"content\":" + content_json + "," + extra_before_level + "\"level\":\"" + level + "\"" +
       after_level + "}\n";
  return s;
}

TEST_F(ConsoleTest, CallLoggerRecordsCarryCallerTraceAndSpan) {
  Logger log(CallContext());
  log.Info("hello");
  // 12345678 ns is 12.345678 ms, written as "12.3ms". WithDuration returns another logger, so
  // `log` itself stays without the field.
  log.WithDuration(std::chrono::nanoseconds(12345678)).Infof("{} - {}", "peer", "method");
  // JSON has span before trace, although CollectFields adds trace first; the plain encoding keeps
  // the order of adding.
  std::string trace = std::string(",\"span\":\"") + kSpanHex + "\",\"trace\":\"" + kTraceHex + "\"";
  EXPECT_EQ(Stdout(),
            Expected("\"hello\"", "info", "", true, trace) +
                Expected("\"peer - method\"", "info", "\"duration\":\"12.3ms\",", true, trace));
  // A context without a valid span gives no trace or span.
  Logger{common::Context()}.Error("plain");
  EXPECT_EQ(Stderr(), Expected("\"plain\"", "error"));
}

TEST_F(ConsoleTest, EveryKindAsJson) {
  Logger log{common::Context()};
  log.Debug("d");
  log.Slowf("s {}", 1);
  log.Errorw("e", {{"k", int64_t{3}}});
  // The raw value is compacted on the way out: the spaces after the colon and the comma are gone
  // in the expected line.
  log.Infov(RawJson{"{\"a\": [1, 2]}"});
  Info("i");
  Infof("i{}", 2);
  Error("pe");
  Statf("st {}", 5);
  Alert("al");
  Severe("sv");
  EXPECT_EQ(Stdout(), Expected("\"d\"", "debug") + Expected("{\"a\":[1,2]}", "info") +
                          Expected("\"i\"", "info") + Expected("\"i2\"", "info") +
                          Expected("\"st 5\"", "stat"));
  EXPECT_EQ(Stderr(), Expected("\"s 1\"", "slow") + Expected("\"e\"", "error", "\"k\":3,") +
                          Expected("\"pe\"", "error") + Expected("\"al\"", "alert", "", false) +
                          Expected("\"sv\"", "fatal", "", false));
}

TEST_F(ConsoleTest, StackRecordHoldsValueAndTraceWithoutCaller) {
  Stack("it broke");
  // Parsing accepts a single value, so this also fails if a second record or a bare trace line
  // reaches standard error.
  auto line = nlohmann::json::parse(Stderr());
  EXPECT_EQ(line["level"], "error");
  EXPECT_FALSE(line.contains("caller"));
  std::string content = line["content"];
  EXPECT_THAT(content, StartsWith("it broke\n  "));
  EXPECT_THAT(content, HasSubstr("logging::Stack"));
}

TEST_F(ConsoleTest, PlainEncodingAndTimeFormat) {
  LogConf c;
  c.Encoding = "plain";
  // The layout shows how the reference time of 2 January 2006, 15:04:05, would be written, as in
  // Go.
  c.TimeFormat = "2006/01/02 15:04:05";
  ASSERT_TRUE(logging::SetUp(c).ok());
  Logger(CallContext()).WithDuration(std::chrono::milliseconds(2)).Infow("msg", {{"k", true}});
  EXPECT_EQ(Stdout(), std::string("2024/03/05 14:07:09\t info \tmsg\tduration=2.0ms\tk=true\t"
                                  "caller=logic/addactionloglogic.cc:42\ttrace=") +
                          kTraceHex + "\tspan=" + kSpanHex + "\n");
  ::ftruncate(out_fd_, 0);
  ::lseek(out_fd_, 0, SEEK_SET);
  // Logger fields keep the order they were added in, the duration among them.
  Logger base = Logger().WithFields({{"a", int64_t{1}}});
  // 1250 microseconds is exactly 1.25 ms, a tie, and is expected as "1.2ms". This duration sits at
  // index 1, after "a"; adding "b" and a second duration must leave it there.
  Logger timed = base.WithDuration(std::chrono::microseconds(1250));
  timed.WithFields({{"b", int64_t{2}}}).WithDuration(std::chrono::milliseconds(3)).Info("m");
  // `base` must be unaffected by the loggers derived from it, so its line has neither a duration
  // nor "b".
  base.Info("n");
  EXPECT_EQ(Stdout(),
            "2024/03/05 14:07:09\t info \tm\ta=1\tduration=1.2ms\tb=2\tduration=3.0ms\t"
            "caller=logic/addactionloglogic.cc:42\n"
            "2024/03/05 14:07:09\t info \tn\ta=1\tcaller=logic/addactionloglogic.cc:42\n");
}

// Caller text (the data of an add, an argument in a statement) cannot forge
// a record in the plain encoding; the system's own multi-line records keep
// their line breaks.
TEST_F(ConsoleTest, PlainRecordsOfCallerTextStayOneLine) {
  LogConf c;
  c.Encoding = "plain";
  ASSERT_TRUE(logging::SetUp(c).ok());
  const std::string forged = std::string(kTs) + "\t info \tforged\tcaller=x/y.cc:1";
  Logger log{common::Context()};
  log.Info("请求接口的参数为：{\"a\":1}\n" + forged);
  log.Infof("sql query: insert into `action` values ('{}')", "x\r\n" + forged);
  log.Infow("m", {{"data", "v\n" + forged}});
  EXPECT_EQ(Lines(Stdout()).size(), 3u) << Stdout();
  EXPECT_THAT(Stdout(), HasSubstr("请求接口的参数为：{\"a\":1}\\n" + std::string(kTs) +
                                  "\\t info \\tforged\\tcaller=x/y.cc:1\tcaller="));

  // The line feed inside the value is escaped, while the one that Stack puts between value and
  // trace stays a real line break.
  Stack("failed:\nnot a record");
  Alert("2024-03-05 14:07:09\nhost: h\nbreaker open");
  std::string err = Stderr();
  EXPECT_THAT(err, HasSubstr("\t error \tfailed:\\nnot a record\n  "));
  EXPECT_THAT(err, HasSubstr("logging::Stack"));
  EXPECT_THAT(err, HasSubstr("\t alert \t2024-03-05 14:07:09\nhost: h\nbreaker open\n"));
}

TEST_F(ConsoleTest, ThresholdTable) {
  struct Case {
    const char* level;
    bool stat;
    const char* written;  // standard output kinds first, then standard error ones
  } cases[] = {
      {"debug", true, "debug info stat slow error stack severe alert"},
      {"info", true, "info stat slow error stack severe alert"},
      {"info", false, "info slow error stack severe alert"},
      {"error", true, "slow error stack severe alert"},
      {"severe", true, "severe alert"},
      {"bogus", true, "debug info stat slow error stack severe alert"},  // unchanged: debug
  };
  for (const auto& c : cases) {
    Restart();
    ::ftruncate(out_fd_, 0);
    ::ftruncate(err_fd_, 0);
    LogConf conf;
    conf.Level = c.level;
    conf.Stat = c.stat;
    ASSERT_TRUE(logging::SetUp(conf).ok());
    Logger log{common::Context()};
    log.Debug("debug");
    log.Info("info");
    Statf("stat");
    log.Slow("slow");
    log.Error("error");
    Stack("stack");
    Severe("severe");
    Alert("alert");
    std::string written;
    // Standard output is read first, so "slow" follows "stat" in the result whatever the order of
    // the calls.
    for (const std::string& l : Lines(Stdout() + Stderr())) {
      if (l.empty() || l[0] != '{') continue;  // stack trace lines are inside the JSON
      std::string content = nlohmann::json::parse(l)["content"];
      if (!written.empty()) written += ' ';
      // Cuts the trace off a stack record, leaving "stack"; content without a line feed is kept
      // whole.
      written += content.substr(0, content.find('\n'));
    }
    EXPECT_EQ(written, c.written) << c.level << " stat=" << c.stat;
  }
}

TEST_F(ConsoleTest, TruncatesTextLongerThanTheLimit) {
  LogConf c;
  c.MaxContentLength = 10;
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info("0123456789abcdefghijklmno");                                 // 25 bytes
  Info("0123456789");                                                // exactly 10
  Logger{common::Context()}.Infov(RawJson{"\"0123456789abcdef\""});  // not text: never cut
  auto lines = Lines(Stdout());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0] + "\n", Expected("\"0123456789\"", "info", "", true, ",\"truncated\":true"));
  EXPECT_EQ(lines[1] + "\n", Expected("\"0123456789\"", "info"));
  EXPECT_EQ(lines[2] + "\n", Expected("\"0123456789abcdef\"", "info"));
}

TEST_F(ConsoleTest, TruncationMaySplitACharacterWhichThenReadsAsReplacement) {
  LogConf c;
  c.MaxContentLength = 4;
  c.Encoding = "plain";
  ASSERT_TRUE(logging::SetUp(c).ok());
  // The text is 2 + 3 + 3 bytes in UTF-8. A limit of 4 keeps "ab" and the first two bytes of the
  // third character, which the plain encoding writes unchanged.
  Logger(CallContext()).WithFields({{"f", std::string("v")}}).Info("ab中文");
  EXPECT_EQ(Stdout(),
            std::string(kTs) +
                "\t info \tab\xe4\xb8\tf=v\tcaller=logic/addactionloglogic.cc:42\ttrace=" +
                kTraceHex + "\tspan=" + kSpanHex + "\ttruncated=true\n");
  Restart();
  ::ftruncate(out_fd_, 0);
  c.Encoding = "json";
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info("ab中文");
  // Each of the two leftover bytes becomes its own replacement escape. In the raw string these are
  // literal backslash sequences, not the character itself.
  EXPECT_THAT(Stdout(), HasSubstr(R"("content":"ab\ufffd\ufffd")"));
}

TEST_F(ConsoleTest, UnencodableRecordGoesToFallbackOnly) {
  // Encoding fails before the destination is reached, so WriteRecord reports the error through
  // WriteDatedStderr and drops the record.
  Logger{common::Context()}.Infow("x", {{"bad", std::nan("")}});
  EXPECT_EQ(Stdout(), "");
  EXPECT_EQ(Stderr(), "2024/03/05 14:07:09 json: unsupported value: NaN\n");
}

TEST_F(ConsoleTest, FormatThatDoesNotFitItsArgumentsIsWrittenAsItStands) {
  // The format is checked at run time, so this compiles. Writef discards the partly formatted text
  // before it writes the format and the reason.
  Infof("{} and {}", 1);
  EXPECT_EQ(nlohmann::json::parse(Stdout())["content"],
            "{} and {} [format error: argument not found]");
}

TEST_F(ConsoleTest, SetUpAppliesOnce) {
  LogConf c;
  c.Level = "error";
  ASSERT_TRUE(logging::SetUp(c).ok());
  c.Level = "debug";
  // The second call reports success yet leaves the threshold at "error".
  ASSERT_TRUE(logging::SetUp(c).ok());
  Info("hidden");
  EXPECT_EQ(Stdout(), "");
}

// Records of 100 to 5,000 bytes from eight threads, into a regular file and
// into a pipe (where only writes up to PIPE_BUF are kept whole by the kernel).
TEST_F(ConsoleTest, ConcurrentWritersNeverInterleave) {
  for (bool to_pipe : {false, true}) {
    SCOPED_TRACE(to_pipe ? "pipe" : "file");
    std::string piped;
    std::thread reader;
    int fds[2] = {-1, -1};
    if (to_pipe) {
      ASSERT_EQ(::pipe(fds), 0);
      env_.out_fd = fds[1];
      Restart();
      // The reader has to run before the writers start: they produce about 10 MB (500 rounds of
      // 20,400 body bytes), far more than a pipe holds, and would block for good.
      reader = std::thread([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
          piped.append(buf, static_cast<size_t>(n));
      });
    }
    constexpr int kThreads = 8;
    constexpr int kRecords = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Bodies run from 100 bytes for thread 0 to 5,000 for thread 7; the last two exceed
        // PIPE_BUF on Linux (4,096).
        std::string body(static_cast<size_t>(100 + t * 700), static_cast<char>('a' + t));
        for (int i = 0; i < kRecords; ++i) Infof("{} {}", t, body);
      });
    }
    for (auto& th : threads) th.join();
    if (to_pipe) {
      // Order matters: the log system leaves the pipe, then the write end is closed, which lets
      // read return 0 and the reader finish. Joining before the close would hang. `piped` is read
      // only after the join.
      env_.out_fd = out_fd_;
      Restart();
      ::close(fds[1]);
      reader.join();
      ::close(fds[0]);
    }
    auto lines = Lines(to_pipe ? piped : Stdout());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
    for (const auto& l : lines) {
      auto j = nlohmann::json::parse(l);
      std::string content = j["content"];
      // Takes one digit as the thread number, so kThreads must not exceed 10.
      int t = content[0] - '0';
      ASSERT_EQ(content,
                std::to_string(t) + " " +
                    std::string(static_cast<size_t>(100 + t * 700), static_cast<char>('a' + t)));
    }
  }
}

TEST_F(ConsoleTest, ConsoleNeverDropsStacks) {
  for (int i = 0; i < 3; ++i) Stack("s");
  // JSON escapes the line breaks of a trace, so three lines mean three records.
  EXPECT_EQ(Lines(Stderr()).size(), 3u);
}

TEST_F(ConsoleTest, SevereExitWritesFallbackAndFatalRecordThenExits) {
  // The statement runs in a child process, so the exit does not end the test run; the parent then
  // reads what the child wrote.
  EXPECT_EXIT(SevereExit(common::Error::New("boom")), ::testing::ExitedWithCode(1), "");
  std::string err = Stderr();
  EXPECT_THAT(err, StartsWith("2024/03/05 14:07:09 boom\n\n  "));
  auto lines = Lines(err);
  // The fallback text spans many lines, but the fatal record is one JSON line written after it,
  // hence the last line.
  auto fatal = nlohmann::json::parse(lines.back());
  EXPECT_EQ(fatal["level"], "fatal");
  EXPECT_THAT(std::string(fatal["content"]), StartsWith("boom\n\n  "));
}

TEST_F(ConsoleTest, RealCallerIsLastDirectoryAndFile) {
  // With an empty caller text the record shows the real call site in place of the fixed one.
  env_.caller = "";
  Restart();
  // Must stay directly above the Info call, since the expected number is this line's plus one.
  int line = __LINE__ + 1;
  Info("here");
  auto j = nlohmann::json::parse(Stdout());
  EXPECT_EQ(j["caller"], "logging/logging_test.cc:" + std::to_string(line));
}

TEST_F(ConsoleTest, HostNameIsStable) {
  EXPECT_FALSE(HostName().empty());
  // Compares addresses: repeated calls must return the same string object, not just equal text.
  EXPECT_EQ(&HostName(), &HostName());
}

}  // namespace
}  // namespace logging
