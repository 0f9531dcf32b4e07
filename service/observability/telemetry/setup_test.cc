// The telemetry set-up: which tracer it installs, what it logs when an
// exporter cannot be made, and the export of spans through the one it made.
#include "service/observability/telemetry/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "service/logging/testing/log_fixture.h"
#include "service/observability/tracing/ids.h"
#include "service/observability/tracing/tracer.h"
#include "service/registration/hooks.h"

namespace telemetry {
namespace {

using nlohmann::json;

TelemetryConf Conf(std::string batcher, std::string endpoint, double sampler = 1,
                   std::string name = "") {
  TelemetryConf c;
  c.Name = std::move(name);
  c.Endpoint = std::move(endpoint);
  c.Sampler = sampler;
  c.Batcher = std::move(batcher);
  return c;
}

TelemetryConf Disabled(TelemetryConf c) {
  c.Disabled = true;
  return c;
}

class SetUpTest : public logging::testing::LogTest {
 protected:
  // The error records written so far.
  std::vector<std::string> Errors() {
    std::vector<std::string> out;
    for (const std::string& line : logging::testing::Lines(Stdout() + Stderr())) {
      json rec = json::parse(line, nullptr, false);
      if (rec.is_object() && rec["level"] == "error") out.push_back(rec["content"]);
    }
    return out;
  }
  static bool SamplesRoots() {
    return tracing::CurrentTracer().sampler().ShouldSample({}, tracing::NewTraceId());
  }
  // Ends one sampled server span under the current tracer.
  static void EndSpan(const std::string& name) {
    tracing::StartedSpan s = tracing::StartServerSpan(common::Context(), {}, name);
    ASSERT_TRUE(s.span);
    s.span->End();
  }
};

TEST_F(SetUpTest, ExportersThatCannotBeMadeLeaveTelemetryOff) {
  struct Case {
    std::string what;
    TelemetryConf conf;
    bool installed;
    std::string error;  // prefix of the one error record, or none
    bool samples_roots;
  } cases[] = {
      {"disabled", Disabled(Conf("file", "/tmp/x")), false, "", false},
      {"unknown batcher", Conf("bogus", "somewhere"), true, "unknown exporter: bogus", true},
      {"file in a missing directory", Conf("file", "/nonexistent-dir/spans.json"), true,
       "file exporter endpoint error: open /nonexistent-dir/spans.json: ", true},
      {"jaeger agent without a valid port", Conf("jaeger", "udp://u:pw@agent:port?k=v"), true,
       "jaeger: invalid agent endpoint udp://u:xxxxx@agent:port?k=xxxxx", true},
      // The Telemetry group absent from the file: ratio 0, no exporter.
      {"absent", {}, true, "", false},
  };
  for (const Case& c : cases) {
    size_t logged = Errors().size();
    const tracing::Tracer* before = &tracing::CurrentTracer();
    telemetry::SetUp(c.conf, "action.rpc");
    const tracing::Tracer* after = &tracing::CurrentTracer();
    EXPECT_EQ(after != before, c.installed) << c.what;
    EXPECT_EQ(after->processor(), nullptr) << c.what;
    if (c.installed) {
      EXPECT_EQ(SamplesRoots(), c.samples_roots) << c.what;
    }
    std::vector<std::string> errors = Errors();
    errors.erase(errors.begin(), errors.begin() + static_cast<ptrdiff_t>(logged));
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.what << ": " << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << c.what << ": " << errors[0];
    }
  }
}

TEST_F(SetUpTest, FailedExportsAreLoggedWithTheOtelPrefix) {
  // Nothing listens on port 1.
  telemetry::SetUp(Conf("zipkin", "http://127.0.0.1:1/api/v2/spans", 1, "svc"), "action.rpc");
  const tracing::Tracer& tracer = tracing::CurrentTracer();
  ASSERT_NE(tracer.processor(), nullptr);
  EndSpan("lost");
  EXPECT_TRUE(tracer.processor()->Flush());
  std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("[otel] error: zipkin: Post \"http://127.0.0.1:1/api/v2/spans\": ", 0),
            0u)
      << errors[0];
}

// Last in this file: it runs the process's shutdown hooks, after which a hook
// added by a later set-up starts at once and would shut that set-up's
// exporting down while its test still uses it.
TEST_F(SetUpTest, ExportsSpansOncePerEndpointAndFlushesAtShutdown) {
  std::string dir = dir_ + "/spans";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/spans.json";
  telemetry::SetUp(Conf("file", path), "action.rpc");
  const tracing::Tracer* tracer = &tracing::CurrentTracer();
  ASSERT_NE(tracer->processor(), nullptr);
  EndSpan("first");
  ASSERT_FALSE(tracer->processor()->Flush());
  std::vector<std::string> lines = logging::testing::Lines(logging::testing::ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  json span = json::parse(lines[0]);
  EXPECT_EQ(span["Name"], "first");
  EXPECT_EQ(span["Resource"]["service.name"], "action.rpc");  // Name stands in

  // The same endpoint again: nothing changes.
  telemetry::SetUp(Conf("file", path, 0, "other"), "action.rpc");
  EXPECT_EQ(&tracing::CurrentTracer(), tracer);

  // The shutdown hook flushes what is pending; later spans are dropped.
  EndSpan("second");
  lifecycle::RunShutdownHooks();
  EXPECT_TRUE(logging::testing::WaitFor(
      [&] { return logging::testing::Lines(logging::testing::ReadFile(path)).size() == 2; }));
  EndSpan("third");
  EXPECT_FALSE(tracer->processor()->Flush());
  EXPECT_EQ(logging::testing::Lines(logging::testing::ReadFile(path)).size(), 2u);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace telemetry
