// Each span exporter against a small collector that decodes what it receives.
#include <arpa/inet.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "jaeger/Agent.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "service/observability/telemetry/file_exporter.h"
#include "service/observability/telemetry/jaeger_exporter.h"
#include "service/observability/telemetry/otlp_grpc_exporter.h"
#include "service/observability/telemetry/otlp_http_exporter.h"
#include "service/observability/telemetry/span_encoding.h"
#include "service/observability/telemetry/zipkin_exporter.h"

namespace telemetry {
namespace {

using nlohmann::json;
using std::chrono::microseconds;
namespace otlp = opentelemetry::proto;

// The hex form of the bytes TracedCall() writes: 0x10 + 0 gives "10" and 0x10 + 15 gives "1f". The
// two must change together, since each decoder's result is compared with this text.
const char kTraceHex[] = "101112131415161718191a1b1c1d1e1f";
const char kSpanHex[] = "a0a1a2a3a4a5a6a7";
// Eight bytes of which TracedCall() sets just the last one, to 0x01, hence fifteen zeros and a 1.
// The leading zeros must survive formats that carry the id as a number.
const char kParentHex[] = "0000000000000001";
// A whole number of microseconds since the Unix epoch, so formats that count in microseconds lose
// nothing to rounding.
const auto kStart = std::chrono::system_clock::time_point(microseconds(1700000000000000));

// A server span of a failed call, child of a caller's span, with one event;
// then a root span without events or status.
std::vector<tracing::SpanData> TracedCall() {
  tracing::SpanData s;
  for (int i = 0; i < 16; ++i) s.ids.trace_id[i] = static_cast<uint8_t>(0x10 + i);
  for (int i = 0; i < 8; ++i) s.ids.span_id[i] = static_cast<uint8_t>(0xa0 + i);
  s.ids.sampled = true;
  s.parent_span_id[7] = 0x01;
  s.remote_parent = true;
  s.name = "action.Action/AddActionLog";
  s.kind = tracing::SpanKind::kServer;
  s.start = kStart;
  s.end = s.start + microseconds(1500);
  // One value each of string, integer, double and bool, so a typed encoding that mixes two of them
  // up shows in ExpectFailedCall. 0.5 is exact in binary and therefore prints as "0.5" after any
  // round trip.
  s.attributes = {{"rpc.system", std::string("grpc")},
                  {"rpc.grpc.status_code", int64_t{2}},
                  {"ratio", 0.5},
                  {"retried", true}};
  // Ten microseconds after the start, so an exporter that writes the span's start for the event's
  // time is caught where the event time is checked: 1700000000000010 in the Zipkin test.
  s.events = {{"message",
               s.start + microseconds(10),
               {{"message.type", std::string("RECEIVED")}, {"message.id", int64_t{1}}}}};
  s.status = tracing::StatusCode::kError;
  s.status_description = "boom";
  // The copy keeps the ids, name, times and attributes of the first span; what is reset below is
  // what ExpectRoot looks at. An all-zero parent id stands for having no parent.
  tracing::SpanData root = s;
  root.parent_span_id = {};
  root.kind = tracing::SpanKind::kInternal;
  root.status = tracing::StatusCode::kUnset;
  root.status_description.clear();
  root.events.clear();
  return {s, root};
}

// A span as a collector decoded it, attribute values as text.
struct Decoded {
  // Decoders translate each format's own notation into one vocabulary: ids as lower-case hex, ""
  // for no parent, and kinds as "SERVER", "CLIENT" or "INTERNAL". That is what lets one pair of
  // checks serve several formats.
  std::string service, name, trace, span, parent, kind;
  std::map<std::string, std::string> attributes;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> events;
  std::string status, description;
  // Microseconds are the unit of Jaeger and Zipkin; the file and OTLP decoders divide their
  // nanoseconds by 1000 to match.
  int64_t start_us = 0, duration_us = 0;
};

// What every collector must see of TracedCall()'s first span.
void ExpectFailedCall(const Decoded& d) {
  EXPECT_EQ(d.service, "action.rpc");
  EXPECT_EQ(d.name, "action.Action/AddActionLog");
  EXPECT_EQ(d.trace, kTraceHex);
  EXPECT_EQ(d.span, kSpanHex);
  EXPECT_EQ(d.parent, kParentHex);
  EXPECT_EQ(d.kind, "SERVER");
  // at() throws when the attribute is missing, which fails the test, whereas extra attributes
  // pass. Exporters may therefore add tags of their own, as the Jaeger and Zipkin formats do for
  // the status.
  EXPECT_EQ(d.attributes.at("rpc.system"), "grpc");
  EXPECT_EQ(d.attributes.at("rpc.grpc.status_code"), "2");
  EXPECT_EQ(d.attributes.at("ratio"), "0.5");
  EXPECT_EQ(d.attributes.at("retried"), "true");
  // Guards the events[0] accesses below. A failed ASSERT leaves just this helper, so the calling
  // test goes on with its next statement.
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].first, "message");
  EXPECT_EQ(d.events[0].second.at("message.type"), "RECEIVED");
  EXPECT_EQ(d.events[0].second.at("message.id"), "1");
  EXPECT_EQ(d.status, "ERROR");
  EXPECT_EQ(d.description, "boom");
  EXPECT_EQ(d.start_us, 1700000000000000);
  EXPECT_EQ(d.duration_us, 1500);
}

// ... and of its second, a root span.
void ExpectRoot(const Decoded& d) {
  EXPECT_EQ(d.trace, kTraceHex);
  EXPECT_EQ(d.parent, "");
  EXPECT_EQ(d.kind, "INTERNAL");
  EXPECT_TRUE(d.events.empty());
  EXPECT_EQ(d.status, "UNSET");
}

// Strings come out without their JSON quotes and other values as JSON writes them, so "grpc" gives
// grpc, 2 gives 2 and true gives true, the text ExpectFailedCall compares with.
std::string JsonText(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

std::map<std::string, std::string> JsonAttributes(const json& attrs) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : attrs.items()) out[k] = JsonText(v);
  return out;
}

// An HTTP collector on a loopback port that keeps every request.
class HttpCollector {
 public:
  explicit HttpCollector(const std::string& path) {
    // The handler runs on a server thread while the test reads from its own, hence the lock. It
    // records the request whatever status it is about to answer, so refused exports count in
    // requests() too.
    server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      res.status = status_;
    });
    // Binding before the thread starts makes the port known to address() without waiting, and
    // letting the system pick a free port keeps parallel test runs apart.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The constructor returns only once the server reports that it runs, so a test can export at
    // once and Stop() has a running server to end.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpCollector() { Stop(); }
  // Can be called by a test and again by the destructor: after the first join the thread is no
  // longer joinable, so the second call skips it. The recorded requests stay readable afterwards.
  void Stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Holds for requests handled from now on; the initial status is 200. The field is atomic because
  // the handler reads it on a server thread.
  void answer(int status) { status_ = status; }
  // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
  std::vector<httplib::Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> status_{200};
  std::thread thread_;
  std::mutex mu_;
  std::vector<httplib::Request> requests_;
};

TEST(FileExporterTest, AppendsOneJsonLinePerSpan) {
  auto dir = std::filesystem::temp_directory_path() / ("spans_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "spans.json").string();
  // The umask would otherwise strip bits from the 0666 that the exporter asks for, for example 022
  // would leave 0644. It belongs to the whole process, so it is put back right after the file is
  // created.
  mode_t old = umask(0);
  auto exporter = NewFileExporter(path, "action.rpc");
  umask(old);
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  ASSERT_FALSE(exporter.value()->Export(TracedCall()));
  ASSERT_FALSE(exporter.value()->Export(TracedCall()));  // appended
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0666));
  // The exporter is still open here; its lines are visible because Export hands them to write()
  // before it returns.
  std::ifstream in(path);
  std::vector<Decoded> spans;
  for (std::string line; std::getline(in, line);) {
    json s = json::parse(line);
    // A key missing from the line reads as null, and converting null to a string throws, so a
    // renamed or dropped field fails the test rather than comparing as empty.
    Decoded d{.service = s["Resource"]["service.name"],
              .name = s["Name"],
              .trace = s["SpanContext"]["TraceID"],
              .span = s["SpanContext"]["SpanID"],
              .parent = s["Parent"]["SpanID"],
              .kind = s["SpanKind"],
              .attributes = JsonAttributes(s["Attributes"]),
              .events = {},
              .status = s["Status"]["Code"],
              .description = s["Status"]["Description"],
              .start_us = s["StartTime"].get<int64_t>() / 1000,
              .duration_us = (s["EndTime"].get<int64_t>() - s["StartTime"].get<int64_t>()) / 1000};
    for (const json& e : s["Events"])
      d.events.emplace_back(e["Name"], JsonAttributes(e["Attributes"]));
    spans.push_back(std::move(d));
  }
  // Two exports of two spans each. Index 2 is the first span of the second export, which shows
  // that it was added after the first export's lines and did not replace them.
  ASSERT_EQ(spans.size(), 4u);
  ExpectFailedCall(spans[0]);
  ExpectRoot(spans[1]);
  ExpectFailedCall(spans[2]);
  std::filesystem::remove_all(dir);

  // Opening creates a missing file but not a missing directory, so this path fails at creation of
  // the exporter. The rfind() call with position 0 checks that the text begins with the prefix.
  auto missing = NewFileExporter("/nonexistent-dir/spans.json", "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("file exporter endpoint error: ", 0), 0u)
      << missing.error().text();
}

TEST(FileExporterTest, RefusesASymbolicLinkAtItsPath) {
  auto dir = std::filesystem::temp_directory_path() / ("span_link_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto target = dir / "target";
  std::ofstream(target) << "keep\n";
  const auto link = dir / "spans.json";
  const auto dangling = dir / "dangling.json";
  std::filesystem::create_symlink(target, link);
  // The dangling link is the second case: an open that followed it would create the file "created"
  // through the link, with no existing target to damage.
  std::filesystem::create_symlink(dir / "created", dangling);
  for (const auto& path : {link, dangling}) {
    auto exporter = NewFileExporter(path.string(), "x");
    ASSERT_FALSE(exporter.ok()) << path;
    EXPECT_EQ(exporter.error().text(), "file exporter endpoint error: open " + path.string() +
                                           ": is a symbolic link, which is not followed");
  }
  // Beyond the error, the link's target must keep its content and the dangling link's target must
  // still not exist.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "created"));
  std::filesystem::remove_all(dir);
}

TEST(ZipkinExporterTest, PostsV2Json) {
  HttpCollector collector("/api/v2/spans");
  auto exporter =
      NewZipkinExporter("http://" + collector.address() + "/api/v2/spans", "action.rpc");
  EXPECT_FALSE(exporter->Export(TracedCall()));
  collector.answer(500);
  common::Error refused = exporter->Export(TracedCall());
  EXPECT_EQ(refused.text(), "zipkin: collector answered 500 Internal Server Error");
  // With the server gone the connection itself fails, a different path from the 500 above, and it
  // must also come back as an error.
  collector.Stop();
  EXPECT_TRUE(exporter->Export(TracedCall()));  // no collector

  // The accepted and the refused export both reached the collector; the one after Stop() did not.
  ASSERT_EQ(collector.requests().size(), 2u);
  EXPECT_EQ(collector.requests()[0].get_header_value("Content-Type"), "application/json");
  json spans = json::parse(collector.requests()[0].body);
  ASSERT_EQ(spans.size(), 2u);
  const json& s = spans[0];
  // Zipkin has no status field of its own here: the code travels in the tag "otel.status_code" and
  // the description in the tag "error".
  Decoded d{.service = s["localEndpoint"]["serviceName"],
            .name = s["name"],
            .trace = s["traceId"],
            .span = s["id"],
            .parent = s["parentId"],
            .kind = s["kind"],
            .attributes = JsonAttributes(s["tags"]),
            .events = {},
            .status = s["tags"]["otel.status_code"],
            .description = s["tags"]["error"],
            .start_us = s["timestamp"],
            .duration_us = s["duration"]};
  // Annotations carry the event's attributes as JSON after its name.
  EXPECT_EQ(s["annotations"][0]["timestamp"], 1700000000000010);
  // The attribute names appear in sorted order, "message.id" before "message.type", although
  // TracedCall() lists them the other way round.
  EXPECT_EQ(s["annotations"][0]["value"], R"(message: {"message.id":1,"message.type":"RECEIVED"})");
  // The annotation is one string and was compared above as a whole, so the event is filled in by
  // hand to let the shared check run on the remaining fields.
  d.events.push_back({"message", {{"message.type", "RECEIVED"}, {"message.id", "1"}}});
  ExpectFailedCall(d);
  // The root's missing parent, internal kind and unset status are expressed by leaving the keys
  // out, so absence is checked here instead of going through ExpectRoot.
  EXPECT_FALSE(spans[1].contains("parentId"));
  EXPECT_FALSE(spans[1].contains("kind"));
  EXPECT_FALSE(spans[1]["tags"].contains("error"));
}

std::string AnyText(const otlp::common::v1::AnyValue& v) {
  switch (v.value_case()) {
    case otlp::common::v1::AnyValue::kStringValue:
      return v.string_value();
    case otlp::common::v1::AnyValue::kIntValue:
      return std::to_string(v.int_value());
    case otlp::common::v1::AnyValue::kDoubleValue:
      // JSON output gives the shortest form, "0.5"; std::to_string would give "0.500000" and miss
      // the expected text.
      return json(v.double_value()).dump();
    case otlp::common::v1::AnyValue::kBoolValue:
      return v.bool_value() ? "true" : "false";
    default:
      // A value of another type, or one not set, yields a text that matches no expected attribute,
      // so the comparison reports it.
      return "?";
  }
}

template <typename Repeated>
std::map<std::string, std::string> OtlpAttributes(const Repeated& kvs) {
  std::map<std::string, std::string> out;
  for (const auto& kv : kvs) out[kv.key()] = AnyText(kv.value());
  return out;
}

// OTLP carries ids as raw bytes, not as hex text. A root span's parent id has length zero, which
// has to come out as "" for ExpectRoot.
std::string IdHex(const std::string& bytes) {
  return HexId(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The spans of an OTLP export request, checking its shape on the way.
std::vector<Decoded> OtlpSpans(const otlp::collector::trace::v1::ExportTraceServiceRequest& req) {
  std::vector<Decoded> out;
  EXPECT_EQ(req.resource_spans_size(), 1);
  // The EXPECT above records the failure but goes on, so this return keeps resource_spans(0) from
  // reading past the end. The caller's check of the span count then stops the test.
  if (req.resource_spans_size() != 1) return out;
  const auto& rs = req.resource_spans(0);
  std::string service = OtlpAttributes(rs.resource().attributes())["service.name"];
  for (const auto& scope : rs.scope_spans()) {
    for (const auto& s : scope.spans()) {
      // Both tables are indexed by the protocol's enum numbers, so their order matters: kind 2 is
      // "SERVER" and status code 2 is "ERROR". The mask and the modulo below keep an unexpected
      // number inside the table; kind 4, for example, becomes 0, "UNSPECIFIED".
      static const char* kKinds[] = {"UNSPECIFIED", "INTERNAL", "SERVER", "CLIENT"};
      static const char* kCodes[] = {"UNSET", "OK", "ERROR"};
      // The low eight bits of the flags are the W3C trace flags, where 1 means sampled;
      // TracedCall() marks both spans as sampled. Higher bits are masked out and may have any
      // value.
      EXPECT_EQ(s.flags() & 0xff, 1u);
      Decoded d{.service = service,
                .name = s.name(),
                .trace = IdHex(s.trace_id()),
                .span = IdHex(s.span_id()),
                .parent = IdHex(s.parent_span_id()),
                .kind = kKinds[s.kind() & 3],
                .attributes = OtlpAttributes(s.attributes()),
                .events = {},
                .status = kCodes[s.status().code() % 3],
                .description = s.status().message(),
                .start_us = static_cast<int64_t>(s.start_time_unix_nano() / 1000),
                .duration_us = static_cast<int64_t>(
                    (s.end_time_unix_nano() - s.start_time_unix_nano()) / 1000)};
      for (const auto& e : s.events())
        d.events.emplace_back(e.name(), OtlpAttributes(e.attributes()));
      out.push_back(std::move(d));
    }
  }
  return out;
}

TEST(OtlpHttpExporterTest, PostsProtobufToThePathWithTheHeaders) {
  struct Case {
    // An empty path falls back to "/v1/traces", a path with a leading slash is used as it is, and
    // "in/here" gets the slash it lacks.
    std::string configured, served;
  } cases[] = {{"", "/v1/traces"}, {"/otlp/spans", "/otlp/spans"}, {"in/here", "/in/here"}};
  for (const Case& c : cases) {
    // The collector serves just the expected path, so a request to another one is not recorded and
    // is answered with an error, which the first Export check reports.
    HttpCollector collector(c.served);
    auto exporter = NewOtlpHttpExporter(collector.address(), c.configured,
                                        {{"X-Api-Key", "k1"}, {"tenant", "t"}}, "action.rpc");
    EXPECT_FALSE(exporter->Export(TracedCall())) << c.served;
    collector.answer(503);
    EXPECT_TRUE(exporter->Export(TracedCall())) << c.served;
    auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 2u) << c.served;
    const httplib::Request& r = requests[0];
    EXPECT_EQ(r.get_header_value("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(r.get_header_value("X-Api-Key"), "k1");
    EXPECT_EQ(r.get_header_value("tenant"), "t");
    otlp::collector::trace::v1::ExportTraceServiceRequest req;
    ASSERT_TRUE(req.ParseFromString(r.body));
    std::vector<Decoded> spans = OtlpSpans(req);
    ASSERT_EQ(spans.size(), 2u);
    ExpectFailedCall(spans[0]);
    ExpectRoot(spans[1]);
  }
}

// An OTLP collector over gRPC that keeps every request and its metadata.
class GrpcCollector final : public otlp::collector::trace::v1::TraceService::Service {
 public:
  grpc::Status Export(grpc::ServerContext* ctx,
                      const otlp::collector::trace::v1::ExportTraceServiceRequest* req,
                      otlp::collector::trace::v1::ExportTraceServiceResponse*) override {
    // gRPC calls this method on its own threads. The request and its metadata are pushed under one
    // lock, so both vectors share an index, and this happens before the answer is chosen, so
    // refused calls are kept too.
    std::lock_guard<std::mutex> lock(mu);
    requests.push_back(*req);
    std::multimap<std::string, std::string> md;
    for (const auto& [k, v] : ctx->client_metadata()) {
      // The metadata strings are views that need not end in a zero byte, so they are copied by
      // pointer and length. A multimap is used because a key may occur more than once.
      md.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    metadata.push_back(md);
    return refuse ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy") : grpc::Status::OK;
  }
  std::mutex mu;
  bool refuse = false;
  std::vector<otlp::collector::trace::v1::ExportTraceServiceRequest> requests;
  std::vector<std::multimap<std::string, std::string>> metadata;
};

TEST(OtlpGrpcExporterTest, ExportsOverTheTraceServiceWithHeadersAsMetadata) {
  GrpcCollector collector;
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 asks for any free port; the number is written to `port` by BuildAndStart(), so it must
  // not be read before that. The collector is declared ahead of the server and so outlives it.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&collector);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  auto exporter =
      NewOtlpGrpcExporter("127.0.0.1:" + std::to_string(port), {{"X-Api-Key", "k1"}}, "action.rpc");
  EXPECT_FALSE(exporter->Export(TracedCall()));
  collector.refuse = true;
  common::Error refused = exporter->Export(TracedCall());
  ASSERT_TRUE(refused);
  EXPECT_NE(refused.text().find("busy"), std::string::npos) << refused.text();
  // Shutdown waits for running calls to finish, which is why the collector's vectors are read
  // below without taking its lock.
  server->Shutdown();

  ASSERT_EQ(collector.requests.size(), 2u);
  // gRPC metadata keys are lower case on the wire, so the configured "X-Api-Key" is looked up as
  // "x-api-key".
  EXPECT_EQ(collector.metadata[0].find("x-api-key")->second, "k1");
  std::vector<Decoded> spans = OtlpSpans(collector.requests[0]);
  ASSERT_EQ(spans.size(), 2u);
  ExpectFailedCall(spans[0]);
  ExpectRoot(spans[1]);
}

TEST(OtlpGrpcExporterTest, AnUnreachableCollectorIsAnExportErrorNotACreationOne) {
  // Nothing listens there; creating the exporter does not connect.
  auto exporter = NewOtlpGrpcExporter("127.0.0.1:1", {}, "action.rpc");
  EXPECT_TRUE(exporter->Export(TracedCall()));
}

std::map<std::string, std::string> JaegerTags(const std::vector<jaeger::Tag>& tags) {
  std::map<std::string, std::string> out;
  for (const jaeger::Tag& t : tags) {
    // A Jaeger tag has one field per type, and vType says which of them holds the value; reading
    // another would give its default.
    switch (t.vType) {
      case jaeger::TagType::STRING:
        out[t.key] = t.vStr;
        break;
      case jaeger::TagType::LONG:
        out[t.key] = std::to_string(t.vLong);
        break;
      case jaeger::TagType::DOUBLE:
        out[t.key] = json(t.vDouble).dump();
        break;
      case jaeger::TagType::BOOL:
        out[t.key] = t.vBool ? "true" : "false";
        break;
      default:
        out[t.key] = "?";
    }
  }
  return out;
}

// Jaeger carries ids as signed 64-bit numbers. The bytes are taken from the highest down, so 1
// becomes "0000000000000001", and the cast to unsigned covers ids with the top bit set, such as
// the span id beginning with a0, which are negative here.
std::string Hex64(int64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (56 - 8 * i));
  return HexId(b, 8);
}

std::vector<Decoded> JaegerDecoded(const jaeger::Batch& batch) {
  std::vector<Decoded> out;
  for (const jaeger::Span& s : batch.spans) {
    std::map<std::string, std::string> tags = JaegerTags(s.tags);
    // The 128-bit trace id is split into a high and a low half, joined again in that order. A
    // parent id of 0 means none. Kind and status travel as tags, and a missing tag reads as
    // "INTERNAL" or "UNSET".
    Decoded d{.service = batch.process.serviceName,
              .name = s.operationName,
              .trace = Hex64(s.traceIdHigh) + Hex64(s.traceIdLow),
              .span = Hex64(s.spanId),
              .parent = s.parentSpanId == 0 ? "" : Hex64(s.parentSpanId),
              .kind = tags.count("span.kind")
                          ? (tags["span.kind"] == "server" ? "SERVER" : "CLIENT")
                          : "INTERNAL",
              .attributes = tags,
              .events = {},
              .status = tags.count("otel.status_code") ? tags["otel.status_code"] : "UNSET",
              .description = tags["otel.status_description"],
              .start_us = s.startTime,
              .duration_us = s.duration};
    // A span that did not fail carries no "error" tag, so it is checked just when present.
    if (tags.count("error")) {
      EXPECT_EQ(tags["error"], "true");
    }
    EXPECT_EQ(s.flags, 1);
    for (const jaeger::Log& log : s.logs) {
      std::map<std::string, std::string> fields = JaegerTags(log.fields);
      // A Jaeger log has no name, so the event's name comes as a field called "event". It is
      // removed so that the fields left over are the event's own attributes.
      std::string name = fields["event"];
      fields.erase("event");
      d.events.emplace_back(name, fields);
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST(JaegerExporterTest, PostsABinaryThriftBatchToTheCollector) {
  HttpCollector collector("/api/traces");
  auto exporter = NewJaegerExporter("http://" + collector.address() + "/api/traces", "action.rpc");
  ASSERT_TRUE(exporter.ok());
  EXPECT_FALSE(exporter.value()->Export(TracedCall()));
  collector.answer(400);
  EXPECT_TRUE(exporter.value()->Export(TracedCall()));
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].get_header_value("Content-Type"), "application/x-thrift");
  // The memory buffer reads the body in place and does not copy it, so `requests` has to stay
  // alive until the batch has been read.
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
      reinterpret_cast<uint8_t*>(requests[0].body.data()),
      static_cast<uint32_t>(requests[0].body.size()));
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  jaeger::Batch batch;
  batch.read(&protocol);
  std::vector<Decoded> spans = JaegerDecoded(batch);
  ASSERT_EQ(spans.size(), 2u);
  ExpectFailedCall(spans[0]);
  ExpectRoot(spans[1]);
}

// A Jaeger agent: a UDP socket whose datagrams are decoded as emitBatch calls
// in the compact protocol.
class UdpAgent : public jaeger::AgentIf {
 public:
  // Binds to loopback with port 0, so the system picks a free port, which getsockname then reports
  // for port(). From that moment the kernel queues datagrams, so a test may export before it calls
  // Receive.
  UdpAgent() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Asks for 4 MiB of receive buffer, since datagrams that arrive while it is full are dropped.
    // The short receive timeout of 100 ms set below lets Receive come back to its deadline when
    // nothing arrives.
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpAgent() override { ::close(fd_); }
  int port() const { return port_; }

  // Called by the processor inside Receive, on the thread that called Receive, so `batches` needs
  // no lock.
  void emitBatch(const jaeger::Batch& batch) override { batches.push_back(batch); }

  // Decodes datagrams as emitBatch calls until `spans` spans have come, or
  // for 10 s.
  void Receive(size_t spans) {
    // Larger than the biggest UDP datagram, which stays below 65536 bytes, so recv cannot cut one
    // short.
    std::vector<uint8_t> buf(70000);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t got = 0;
    while (got < spans && std::chrono::steady_clock::now() < until) {
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      // One entry per datagram, and decoding a datagram adds one batch, so sizes[i] belongs to
      // batches[i].
      sizes.push_back(static_cast<size_t>(n));
      auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
          buf.data(), static_cast<uint32_t>(n));
      auto protocol = std::make_shared<apache::thrift::protocol::TCompactProtocol>(in);
      // The processor wants shared ownership, but the agent belongs to the test. The empty deleter
      // keeps the pointer from destroying it when the processor goes away.
      jaeger::AgentProcessor processor(std::shared_ptr<jaeger::AgentIf>(this, [](auto*) {}));
      EXPECT_TRUE(processor.process(protocol, protocol, nullptr));
      got = 0;
      for (const jaeger::Batch& b : batches) got += b.spans.size();
    }
  }

  std::vector<jaeger::Batch> batches;
  std::vector<size_t> sizes;

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(JaegerExporterTest, EmitsCompactThriftBatchesToTheAgentOverUdp) {
  UdpAgent agent;
  auto exporter =
      NewJaegerExporter("udp://127.0.0.1:" + std::to_string(agent.port()), "action.rpc");
  ASSERT_TRUE(exporter.ok()) << exporter.error().text();
  EXPECT_FALSE(exporter.value()->Export(TracedCall()));
  agent.Receive(2);
  ASSERT_EQ(agent.batches.size(), 1u);
  std::vector<Decoded> spans = JaegerDecoded(agent.batches[0]);
  ASSERT_EQ(spans.size(), 2u);
  ExpectFailedCall(spans[0]);
  ExpectRoot(spans[1]);
}

TEST(JaegerExporterTest, SplitsBatchesThatDoNotFitOneDatagram) {
  UdpAgent agent;
  auto exporter =
      NewJaegerExporter("udp://127.0.0.1:" + std::to_string(agent.port()), "action.rpc");
  ASSERT_TRUE(exporter.ok());
  std::vector<tracing::SpanData> spans;
  // 200 spans with 1000 bytes of payload each come to over 200000 bytes, several times what one
  // datagram can hold.
  for (int i = 0; i < 200; ++i) {
    tracing::SpanData s = TracedCall()[0];
    s.name = "span-" + std::to_string(i);
    s.attributes.push_back({"payload", std::string(1000, 'x')});
    spans.push_back(std::move(s));
  }
  // One span that fits no datagram: dropped with an error, the others still go.
  spans[57].attributes.push_back({"huge", std::string(kJaegerMaxPacket, 'y')});
  common::Error err;
  // The export runs beside Receive so that the socket is drained while datagrams are still being
  // sent. `err` is written by that thread and may be read only after the join.
  std::thread sender([&] { err = exporter.value()->Export(spans); });
  agent.Receive(199);
  sender.join();
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("span-57"), std::string::npos) << err.text();
  // The 199 remaining payloads make up 199000 bytes; three datagrams of less than 65536 bytes
  // cannot hold them, so at least four batches must have come.
  EXPECT_GT(agent.batches.size(), 3u);
  std::set<std::string> names;
  for (size_t i = 0; i < agent.batches.size(); ++i) {
    EXPECT_LE(agent.sizes[i], kJaegerMaxPacket);
    EXPECT_EQ(agent.batches[i].process.serviceName, "action.rpc");
    for (const jaeger::Span& s : agent.batches[i].spans) names.insert(s.operationName);
  }
  // Receive counts spans, not names. 199 distinct names show that no span was sent twice in place
  // of a lost one.
  EXPECT_EQ(names.size(), 199u);
  EXPECT_EQ(names.count("span-57"), 0u);
}

TEST(JaegerExporterTest, AgentEndpointsNeedAValidPort) {
  EXPECT_TRUE(NewJaegerExporter("udp://localhost", "x").ok());  // the agent's usual port
  // The brackets mark where the IPv6 address ends; without them its last colon would be taken for
  // the one before the port.
  EXPECT_TRUE(NewJaegerExporter("udp://[::1]:6831", "x").ok());
  // Five digits but above 65535, whereas the next case has no digits at all. The host name plays
  // no part, because creating the exporter does not resolve it.
  EXPECT_FALSE(NewJaegerExporter("udp://host:99999", "x").ok());
  EXPECT_FALSE(NewJaegerExporter("udp://host:port", "x").ok());
}

}  // namespace
}  // namespace telemetry
