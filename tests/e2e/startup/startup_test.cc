// Black-box start-up behaviour of build/action: command line, fatal stops,
// the start line.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "tests/support/config.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ActionBinary;
using testsupport::Process;

// Wait returns as soon as the child exits, so a passing test does not use this up; a child still
// running by then gives -1000, which equals no expected status.
constexpr auto kLimit = 20s;
const char kStamp[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

using testsupport::MinimalConfig;

TEST(StartupTest, MissingDefaultFileIsOneLineOnStderr) {
  // Only the directory is wanted: it holds no etc/, and WriteTempFile has it removed when the test
  // process ends.
  std::string dir = testsupport::WriteTempFile("placeholder", "");
  dir = dir.substr(0, dir.rfind('/'));
  // The child changes directory before argv[0] is looked up, so ACTION_BUILD_DIR has to be
  // absolute for this test.
  Process p({ActionBinary()}, {}, dir);
  ASSERT_EQ(p.Wait(kLimit), 1);
  EXPECT_EQ(p.Stdout(), "");
  EXPECT_TRUE(std::regex_match(
      p.Stderr(), std::regex(std::string("^") + kStamp +
                             "error: config file etc/action.yaml, open etc/action.yaml: no such "
                             "file or directory\n$")))
      << p.Stderr();
}

TEST(StartupTest, RefusedFilesTakeTheFatalConfigurationStop) {
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"action.conf", "Name: x\n", "unrecognized file type: "},
      {"action.yaml", "Name: x\n", "field \"ListenOn\" is not set"},
  };
  for (const auto& c : cases) {
    std::string path = testsupport::WriteTempFile(c.name, c.text);
    Process p({ActionBinary(), "-f", path});
    ASSERT_EQ(p.Wait(kLimit), 1) << c.name;
    EXPECT_EQ(p.Stdout(), "");
    // The first reason ends with the path, known only once the file is written.
    std::string reason = c.reason == "unrecognized file type: " ? c.reason + path : c.reason;
    // The dot matches no line break, so this proves a single stamped line; the search below
    // compares path and reason literally, free of regex escaping.
    EXPECT_TRUE(std::regex_match(
        p.Stderr(), std::regex(std::string("^") + kStamp + "error: config file .*\n$")))
        << p.Stderr();
    EXPECT_NE(p.Stderr().find("error: config file " + path + ", " + reason + "\n"),
              std::string::npos)
        << p.Stderr();
  }
}

// Headers that gRPC would refuse at the first span export (ending the process
// there) are refused at start instead, without their values.
TEST(StartupTest, UnsendableOtlpHeadersStopTheStart) {
  // The \n in the X-Api-Key case is still two characters after the raw string; YAML's double
  // quotes turn it into a line feed, below 0x20. The tenant value ends in U+00E9, beyond 0x7E.
  struct Case {
    std::string headers;  // YAML flow mapping
    std::string reason;
  } cases[] = {
      {"{'bad key': v4lue}",
       R"(header name "bad key" must be one or more letters, digits, '_', '.' or '-')"},
      {R"({X-Api-Key: "s3cret\nInjected: 1"})",
       R"(the value of header "X-Api-Key" must be printable ASCII (0x20 to 0x7E))"},
      {"{tenant: caf\u00e9}",
       R"(the value of header "tenant" must be printable ASCII (0x20 to 0x7E))"},
  };
  for (const auto& c : cases) {
    std::string path = testsupport::WriteTempFile(
        "action.yaml", MinimalConfig(testsupport::FreePort(),
                                     "Telemetry: {Batcher: otlpgrpc, Endpoint: '127.0.0.1:1', "
                                     "Sampler: 1, OtlpHeaders: " +
                                         c.headers + "}\n"));
    Process p({ActionBinary(), "-f", path});
    ASSERT_EQ(p.Wait(kLimit), 1) << c.headers << "\n" << p.Stderr();
    EXPECT_EQ(p.Stdout(), "");
    EXPECT_TRUE(std::regex_match(p.Stderr(), std::regex(std::string("^") + kStamp + "[^\n]*\n$")))
        << p.Stderr();
    EXPECT_NE(p.Stderr().find("error: config file " + path +
                              ", field \"telemetry.otlpheaders\": " + c.reason + "\n"),
              std::string::npos)
        << p.Stderr();
    // Matters for the X-Api-Key case, whose message may name the header but not show its value.
    EXPECT_EQ(p.Stderr().find("s3cret"), std::string::npos) << p.Stderr();
  }
}

TEST(StartupTest, CommandLineErrorsAndHelp) {
  // The usage text names the program by its argv[0], so it is built from the same ActionBinary()
  // string that starts it.
  std::string usage = "Usage of " + ActionBinary() +
                      ":\n  -f string\n    \tthe config file (default \"etc/action.yaml\")\n";
  struct Case {
    std::vector<std::string> args;
    // 2 for a refused command line, 0 for help that was asked for; a refused configuration gives 1
    // in the tests above.
    int status;
    std::string stderr_text;
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"-f"}, 2, "flag needs an argument: -f\n" + usage},
      {{"-h"}, 0, usage},
      {{"-help"}, 0, usage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ActionBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv);
    EXPECT_EQ(p.Wait(kLimit), c.status) << c.args[0];
    EXPECT_EQ(p.Stderr(), c.stderr_text);
    EXPECT_EQ(p.Stdout(), "");
  }
}

TEST(StartupTest, ValidFilePrintsTheStartLineFirst) {
  int port = testsupport::FreePort();
  std::string path = testsupport::WriteTempFile("action.yaml", MinimalConfig(port));
  Process p({ActionBinary(), "-f", path});
  std::string line = "Starting rpc server at 127.0.0.1:" + std::to_string(port) + "...\n";
  ASSERT_TRUE(p.WaitForStdout(line, kLimit)) << p.Stdout() << p.Stderr();
  // WaitForStdout accepts the line anywhere; rfind from position 0 can match only at the very
  // start, so this proves that nothing was printed before it.
  EXPECT_EQ(p.Stdout().rfind(line, 0), 0u) << p.Stdout();
  p.Signal(SIGKILL);
}

TEST(StartupTest, AuthWithoutRedisStopsWithReasonAndTrace) {
  int port = testsupport::FreePort();
  std::string path = testsupport::WriteTempFile("action.yaml", MinimalConfig(port, "Auth: true\n"));
  Process p({ActionBinary(), "-f", path});
  ASSERT_EQ(p.Wait(kLimit), 1);
  EXPECT_EQ(p.Stdout(), "");
  // A search rather than a full match: the trace after the blank line is left open.
  EXPECT_TRUE(
      std::regex_search(p.Stderr(), std::regex(std::string("^") + kStamp + "empty redis host\n\n")))
      << p.Stderr();
}

}  // namespace
