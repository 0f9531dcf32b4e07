// Black-box span export of build/action: with the file exporter and every
// trace sampled, a call's server span reaches the file with the caller's trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/proto/action.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The spans of the file that belong to `trace`.
std::vector<json> SpansOf(const std::string& path, const std::string& trace) {
  // The whole file is read on each call, so a line caught half written fails to parse now and is
  // picked up by a later call. A file that cannot be opened gives no spans.
  std::vector<json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    json span = json::parse(line, nullptr, false);
    // On a non-const json, operator[] adds a missing key as null, so an object without SpanContext
    // compares unequal instead of throwing.
    if (span.is_object() && span["SpanContext"]["TraceID"] == trace) out.push_back(span);
  }
  return out;
}

TEST(TelemetryE2eTest, ACallsSpanIsWrittenToTheFileWithTheCallersTrace) {
  std::string dir =
      std::filesystem::path(testsupport::WriteTempFile("spans.json", "")).parent_path();
  std::string path = dir + "/spans.json";
  // The port is known only inside the callback, so the configuration is built there; path must be
  // set before this.
  testsupport::ActionInstance action([&](int port) {
    return testsupport::MinimalConfig(
        port, "Telemetry:\n  Batcher: file\n  Endpoint: " + path + "\n  Sampler: 1\n");
  });
  ASSERT_TRUE(action.ready()) << action.process().Stderr();

  action::Request req;
  req.set_ping("hi");
  const std::string trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  envelope::testing::RawReply r =
      envelope::testing::CallRaw(*action.channel(), "/action.Action/Ping", req.SerializeAsString(),
                                 10s, {{"traceparent", "00-" + trace + "-00f067aa0ba902b7-01"}});
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();

  // Spans are written in batches every few seconds.
  std::vector<json> spans;
  // Up to 300 rounds of 50 ms, about 15 s, ending at the first read that finds a span of this
  // trace.
  for (int i = 0; i < 300 && spans.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    spans = SpansOf(path, trace);
  }
  ASSERT_EQ(spans.size(), 1u) << action.process().Stdout();
  const json& s = spans[0];
  EXPECT_EQ(s["Name"], "action.Action/Ping");
  EXPECT_EQ(s["SpanKind"], "SERVER");
  // The third field of the traceparent sent above is the caller's span id, which becomes the
  // parent of the server's span.
  EXPECT_EQ(s["Parent"]["SpanID"], "00f067aa0ba902b7");
  EXPECT_EQ(s["Attributes"]["rpc.system"], "grpc");
  EXPECT_EQ(s["Attributes"]["rpc.service"], "action.Action");
  EXPECT_EQ(s["Attributes"]["rpc.method"], "Ping");
  EXPECT_EQ(s["Attributes"]["rpc.grpc.status_code"], 0);
  EXPECT_EQ(s["Resource"]["service.name"], "action.rpc");
  // A unary call has one message each way, request first. The size is asserted because indexing a
  // const array past its end is undefined.
  ASSERT_EQ(s["Events"].size(), 2u);
  EXPECT_EQ(s["Events"][0]["Attributes"]["message.type"], "RECEIVED");
  EXPECT_EQ(s["Events"][1]["Attributes"]["message.type"], "SENT");
}

}  // namespace
