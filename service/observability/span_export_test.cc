/*
 * Sends the same two spans from TracedCall through each sink and checks the JSON that arrives, in
 * a temporary file or at an httplib server on loopback. The first span is a failed child with a
 * parent, kind, error and event; the second is a plain root, for the fields that must then be
 * empty or absent. Both tests also try a destination that fails.
 */
#include "service/observability/span_export.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace observability {
namespace {

using nlohmann::json;
using std::chrono::microseconds;

// A server span of a failed call, child of a caller's span, with one event.
std::vector<SpanRecord> TracedCall() {
  SpanRecord s;
  // Running byte values make a swapped or lost byte visible in the hexadecimal text: 10, 11 and so
  // on up to 1f.
  for (int i = 0; i < 16; ++i) s.trace_id[i] = static_cast<uint8_t>(0x10 + i);
  for (int i = 0; i < 8; ++i) s.span_id[i] = static_cast<uint8_t>(0xa0 + i);
  // Only the last byte is set, so a root check that stopped early would take this span for a root.
  s.parent_span_id[7] = 0x01;
  s.name = "action.Action/AddActionLog";
  s.kind = SpanKind::kServer;
  s.start = std::chrono::system_clock::time_point(microseconds(1700000000000000));
  s.end = s.start + microseconds(1500);
  // The integer shows the difference between the sinks: the file must hold the number 2, the
  // Zipkin tag the string "2".
  s.attributes = {{"rpc.system", std::string("grpc")}, {"rpc.grpc.status_code", int64_t{2}}};
  s.events = {{"message", s.start + microseconds(10), {{"message.type", std::string("RECEIVED")}}}};
  s.status = SpanStatus::kError;
  s.status_message = "boom";
  // The copy keeps the ids and the message "boom"; with the status unset, that message must not
  // produce an error tag.
  SpanRecord root = s;
  root.parent_span_id = {};
  root.kind = SpanKind::kInternal;
  root.status = SpanStatus::kUnset;
  root.events.clear();
  return {s, root};
}

TEST(SpanExportTest, FileSinkWritesOneJsonLinePerSpan) {
  auto dir = std::filesystem::temp_directory_path() / ("spans_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "spans.json").string();
  // The umask would take bits off the mode 0666 checked below. It belongs to the whole process, so
  // it is put back right after the file is created.
  mode_t old = umask(0);
  auto sink = NewFileSpanSink(path, "action.rpc");
  umask(old);
  ASSERT_TRUE(sink.ok()) << sink.err.text();
  ASSERT_TRUE(sink.value->Export(TracedCall()).ok());
  ASSERT_TRUE(sink.value->Export(TracedCall()).ok());  // appended
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0666));
  std::ifstream in(path);
  std::vector<json> lines;
  // parse throws on a line that is not one complete JSON value, which fails the test. Two exports
  // of two spans make four lines.
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  const json& s = lines[0];
  EXPECT_EQ(s["Name"], "action.Action/AddActionLog");
  EXPECT_EQ(s["SpanContext"]["TraceID"], "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(s["SpanContext"]["SpanID"], "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(s["Parent"]["SpanID"], "0000000000000001");
  EXPECT_EQ(s["SpanKind"], "SERVER");
  EXPECT_EQ(s["Attributes"]["rpc.grpc.status_code"], 2);
  EXPECT_EQ(s["Events"][0]["Name"], "message");
  EXPECT_EQ(s["Status"]["Code"], "ERROR");
  EXPECT_EQ(s["Status"]["Description"], "boom");
  EXPECT_EQ(s["Resource"]["service.name"], "action.rpc");
  EXPECT_EQ(lines[1]["Parent"]["SpanID"], "");
  std::filesystem::remove_all(dir);

  // O_CREAT creates a missing file but not its directory, so the open fails.
  auto missing = NewFileSpanSink("/nonexistent-dir/spans.json", "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.err.text().rfind("file exporter endpoint error: ", 0), 0u)
      << missing.err.text();
}

TEST(SpanExportTest, ZipkinSinkPostsV2Json) {
  httplib::Server collector;
  // The handler reads status and fills bodies on the server's thread. Export waits for the answer,
  // so status is changed between two requests.
  std::vector<std::string> bodies;
  int status = 202;
  collector.Post("/api/v2/spans", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(req.body);
    res.status = status;
  });
  // Binding before the thread starts makes the port known for the URL; the loop below then waits
  // until the server is running.
  int port = collector.bind_to_any_port("127.0.0.1");
  std::thread t([&] { collector.listen_after_bind(); });
  while (!collector.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v2/spans";
  auto sink = NewZipkinSpanSink(url, "action.rpc");
  EXPECT_TRUE(sink->Export(TracedCall()).ok());
  // The collector still answers, so this failure comes from the status check and not from the
  // connection.
  status = 500;
  EXPECT_FALSE(sink->Export(TracedCall()).ok());
  // Once the thread is joined, nothing adds to bodies any more, and the next export finds no
  // listener on the port.
  collector.stop();
  t.join();
  EXPECT_FALSE(sink->Export(TracedCall()).ok());  // no collector

  // The batch answered with 500 was recorded too; the third never arrived.
  ASSERT_EQ(bodies.size(), 2u);
  json spans = json::parse(bodies[0]);
  ASSERT_EQ(spans.size(), 2u);
  const json& s = spans[0];
  EXPECT_EQ(s["traceId"], "101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(s["id"], "a0a1a2a3a4a5a6a7");
  EXPECT_EQ(s["parentId"], "0000000000000001");
  EXPECT_EQ(s["name"], "action.Action/AddActionLog");
  EXPECT_EQ(s["kind"], "SERVER");
  EXPECT_EQ(s["timestamp"], 1700000000000000);
  EXPECT_EQ(s["duration"], 1500);
  EXPECT_EQ(s["localEndpoint"]["serviceName"], "action.rpc");
  EXPECT_EQ(s["tags"]["rpc.system"], "grpc");
  EXPECT_EQ(s["tags"]["rpc.grpc.status_code"], "2");
  EXPECT_EQ(s["tags"]["otel.status_code"], "ERROR");
  EXPECT_EQ(s["tags"]["error"], "boom");
  // The event lies 10 microseconds after the start of the span.
  EXPECT_EQ(s["annotations"][0]["timestamp"], 1700000000000010);
  EXPECT_EQ(s["annotations"][0]["value"], "message: {\"message.type\":\"RECEIVED\"}");
  EXPECT_FALSE(spans[1].contains("parentId"));
  EXPECT_FALSE(spans[1].contains("kind"));
  EXPECT_FALSE(spans[1]["tags"].contains("error"));
}

}  // namespace
}  // namespace observability
