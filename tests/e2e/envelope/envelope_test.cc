// Black-box behaviour of the call envelope of build/action: the per-call log
// line as the log output shows it, and the caller's trace carried into it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "api/proto/action.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/support/config.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Starts the real binary on a free port and makes two Ping calls, one with content and a trace,
// one with neither. It then polls the process's output until the log line of each has been found.
TEST(EnvelopeE2eTest, EveryCallIsLoggedWithItsRequestAndTheCallersTrace) {
  int port = testsupport::FreePort();
  std::string path = testsupport::WriteTempFile("action.yaml", testsupport::MinimalConfig(port));
  testsupport::Process process({testsupport::ActionBinary(), "-f", path});
  ASSERT_TRUE(envelope::testing::WaitForPort(port, 20s)) << process.Stderr();
  auto channel = envelope::testing::Dial("127.0.0.1:" + std::to_string(port));

  action::Request req;
  req.set_ping("a<b&c>");
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  envelope::testing::RawReply r =
      envelope::testing::CallRaw(*channel, "/action.Action/Ping", req.SerializeAsString(), 10s,
                                 {{"traceparent", "00-" + trace + "-00f067aa0ba902b7-01"}});
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  // Empty bytes are a valid protobuf message with every field at its default, so this call is
  // expected to log {}. It sends no traceparent, so the trace in its record must come from the
  // server.
  r = envelope::testing::CallRaw(*channel, "/action.Action/Ping", "", 10s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();

  const std::regex with_content(
      R"(127\.0\.0\.1:\d+ - /action\.Action/Ping - \{"ping":"a\\u003cb\\u0026c\\u003e"\})");
  const std::regex empty(R"(127\.0\.0\.1:\d+ - /action\.Action/Ping - \{\})");
  bool seen_content = false, seen_empty = false;
  // At most 100 rounds with 50 ms between them, about 5 s of waiting. Each round scans the output
  // from its start again.
  for (int i = 0; i < 100 && !(seen_content && seen_empty); ++i) {
    std::string out = process.Stdout();
    size_t start = 0;
    while (start < out.size()) {
      size_t nl = out.find('\n', start);
      // A last line without its newline may be half written, so it is left for the next round.
      if (nl == std::string::npos) break;
      // With exceptions off, a line that is not JSON gives a discarded value, which the is_object
      // check skips.
      json rec = json::parse(out.substr(start, nl - start), nullptr, false);
      start = nl + 1;
      if (!rec.is_object() || !rec.contains("content") || !rec["content"].is_string()) continue;
      std::string content = rec["content"];
      if (std::regex_match(content, with_content)) {
        seen_content = true;
        EXPECT_EQ(rec["level"], "info");
        EXPECT_EQ(rec["trace"], trace);
        EXPECT_TRUE(rec.contains("duration"));
      } else if (std::regex_match(content, empty)) {
        seen_empty = true;
        EXPECT_EQ(rec["trace"].get<std::string>().size(), 32u);
        EXPECT_NE(rec["trace"], trace);
      }
    }
    if (!(seen_content && seen_empty)) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen_content) << process.Stdout();
  EXPECT_TRUE(seen_empty) << process.Stdout();
}

}  // namespace
