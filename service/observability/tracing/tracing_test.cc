/*
 * Checks tracing from the header text to the exporter: parsing and formatting a parent, carrying
 * it and baggage through metadata, deciding what to sample, making identifiers, recording spans
 * and batching them. Most cases start from one well-formed parent, so the same trace and span ids
 * recur in the expectations. The tracer case works through an installed tracer that the
 * span-starting functions pick up, and installs another at its end. Nothing leaves the process:
 * spans end up in memory or are merely counted.
 */
#include <gtest/gtest.h>

#include <set>

#include "service/observability/tracing/ids.h"
#include "service/observability/tracing/propagation.h"
#include "service/observability/tracing/sampler.h"
#include "service/observability/tracing/tracer.h"

namespace tracing {
namespace {

// Version, 32-digit trace id, 16-digit span id and flags; the lowest flag bit means sampled.
const char kParent[] = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

TEST(TraceparentTest, AcceptsWellFormedAndIgnoresMalformedHeaders) {
  struct Case {
    std::string header;
    bool ok;
    // Compared only when ok is true. Flags 03 count as sampled because bit 0 is set, whatever bit
    // 1 says.
    bool sampled;
  } cases[] = {
      {kParent, true, true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", true, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-03", true, true},
      // A later version may carry more fields.
      {"01-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", true, true},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-extra", false, false},
      {"ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false, false},
      {"00-00000000000000000000000000000000-00f067aa0ba902b7-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", false, false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e473-00f067aa0ba902b7-01", false, false},
      {"00_4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", false, false},
      {"00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0z", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so an accepted header cannot pass on ids left by the row before.
    common::TraceIds ids;
    EXPECT_EQ(ParseTraceparent(c.header, &ids), c.ok) << c.header;
    if (!c.ok) continue;
    EXPECT_EQ(ids.TraceHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_EQ(ids.SpanHex(), "00f067aa0ba902b7");
    EXPECT_EQ(ids.sampled, c.sampled) << c.header;
  }
  common::TraceIds ids;
  ASSERT_TRUE(ParseTraceparent(kParent, &ids));
  EXPECT_EQ(FormatTraceparent(ids), kParent);
}

TEST(PropagationTest, ExtractsParentStateAndBaggageFromMetadata) {
  common::Metadata md{{"traceparent", kParent},
                      {"tracestate", "congo=t61rcWkgMzE, rojo=00f067aa0ba902b7"},
                      {"baggage", "user=al%20ice;prop=1, bad key=x, n=1"},
                      {"baggage", "region=eu"}};
  RemoteParent p = ExtractParent(md);
  EXPECT_TRUE(p.ids.valid());
  EXPECT_EQ(p.tracestate, "congo=t61rcWkgMzE, rojo=00f067aa0ba902b7");
  // The property after the semicolon is dropped and %20 decoded, "bad key" is skipped for its
  // space without losing its neighbours, and both baggage entries are merged.
  EXPECT_EQ(ExtractBaggage(md), (Baggage{{"user", "al ice"}, {"n", "1"}, {"region", "eu"}}));

  md.find("tracestate")->second = "Upper=1";
  EXPECT_EQ(ExtractParent(md).tracestate, "");  // malformed: dropped, parent kept
  md.find("traceparent")->second = "garbage";
  EXPECT_FALSE(ExtractParent(md).ids.valid());

  common::Metadata out;
  InjectParent(p.ids, p.tracestate, &out);
  InjectBaggage({{"user", "al ice,%"}}, &out);
  EXPECT_EQ(out.find("traceparent")->second, kParent);
  // An unescaped comma would split the member in two, and a bare percent sign would read as the
  // start of an escape.
  EXPECT_EQ(out.find("baggage")->second, "user=al%20ice%2C%25");
  EXPECT_EQ(ParseBaggage(out.find("baggage")->second), (Baggage{{"user", "al ice,%"}}));
}

TEST(SamplerTest, FollowsTheParentElseTheRatio) {
  common::TraceIds sampled, unsampled;
  ASSERT_TRUE(ParseTraceparent(kParent, &sampled));
  unsampled = sampled;
  // Only the flag differs from the sampled parent, so the ids cannot explain a different decision.
  unsampled.sampled = false;
  TraceId id = NewTraceId();
  // Here and in the next check the ratio contradicts the parent's flag, so the result can only
  // come from the parent. Empty ids mean no parent and leave the decision to the ratio.
  EXPECT_TRUE(ParentRatioSampler(0).ShouldSample(sampled, id));
  EXPECT_FALSE(ParentRatioSampler(1).ShouldSample(unsampled, id));
  EXPECT_TRUE(ParentRatioSampler(1).ShouldSample({}, id));
  EXPECT_FALSE(ParentRatioSampler(0).ShouldSample({}, id));
  int n = 0;
  ParentRatioSampler quarter(0.25);
  for (int i = 0; i < 20000; ++i) n += quarter.ShouldSample({}, NewTraceId());
  // 20000 * 0.25 = 5000, with a standard deviation of about 61; 400 is over six of those, so
  // chance alone practically never fails this.
  EXPECT_NEAR(n, 5000, 400);
}

TEST(IdsTest, AreNonZeroAndDistinct) {
  std::set<TraceId> traces;
  std::set<SpanId> spans;
  for (int i = 0; i < 1000; ++i) {
    traces.insert(NewTraceId());
    spans.insert(NewSpanId());
  }
  // A set keeps one copy of equal ids, so a single repeat would leave fewer than 1000.
  EXPECT_EQ(traces.size(), 1000u);
  EXPECT_EQ(spans.size(), 1000u);
  EXPECT_EQ(traces.count(TraceId{}), 0u);
}

TEST(TracerTest, ChildSpansShareTheTraceAndRecordOnlyWhenSampled) {
  auto mem = std::make_shared<InMemoryProcessor>();
  // With ratio 0, the server span below is recorded only because its remote parent is sampled.
  InstallTracer(std::make_shared<Tracer>(0, mem));
  RemoteParent parent;
  ASSERT_TRUE(ParseTraceparent(kParent, &parent.ids));
  StartedSpan server = StartServerSpan(common::Context(), parent, "svc/M");
  ASSERT_TRUE(server.span);
  {
    ClientSpan sql(server.ctx, "sql");
    sql.SetAttribute("sql.method", std::string("Exec"));
    EXPECT_EQ(sql.context().trace().TraceHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
    // Ending with an error sets the status and its description and adds the "exception" event
    // checked below.
    sql.End(common::Error::New("boom"));
  }
  server.span->End();
  auto spans = mem->Spans();
  // Spans arrive in the order they end, so the client span is first and its server span second.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "sql");
  EXPECT_EQ(spans[0].kind, SpanKind::kClient);
  EXPECT_EQ(spans[0].parent_span_id, server.ctx.trace().span_id);
  EXPECT_EQ(spans[0].status, StatusCode::kError);
  EXPECT_EQ(spans[0].status_description, "boom");
  ASSERT_EQ(spans[0].events.size(), 1u);
  EXPECT_EQ(spans[0].events[0].name, "exception");
  EXPECT_EQ(spans[1].parent_span_id, parent.ids.span_id);
  EXPECT_TRUE(spans[1].remote_parent);

  // A root span under ratio 0: identifiers, but nothing recorded.
  mem->Reset();
  StartedSpan root = StartServerSpan(common::Context(), {}, "svc/M");
  EXPECT_FALSE(root.span);
  EXPECT_TRUE(root.ctx.trace().valid());
  EXPECT_FALSE(root.ctx.trace().sampled);
  ClientSpan child(root.ctx, "sql");
  EXPECT_EQ(child.context().trace().trace_id, root.ctx.trace().trace_id);
  child.End({});
  EXPECT_TRUE(mem->Spans().empty());
  // Replaces the tracer that feeds mem, so spans started later do not reach this case's processor.
  InstallTracer(std::make_shared<Tracer>(0, nullptr));
}

// Adds batch sizes to a number owned by the caller, which can still be read after the processor
// has destroyed the exporter.
class CountingExporter : public SpanExporter {
 public:
  explicit CountingExporter(size_t* n) : n_(n) {}
  common::Error Export(const std::vector<SpanData>& batch) override {
    *n_ += batch.size();
    return {};
  }

 private:
  size_t* n_;
};

TEST(BatchProcessorTest, DropsBeyondTheQueueAndFlushesTheRest) {
  size_t exported = 0;
  {
    // A queue of 4 cannot fill a batch of 100 and the interval is an hour, so nothing is exported
    // before Flush: of 6 spans, 4 wait and 2 are dropped.
    BatchProcessor p(std::make_unique<CountingExporter>(&exported),
                     {.max_queue = 4, .max_batch = 100, .interval = std::chrono::hours(1)});
    for (int i = 0; i < 6; ++i) p.OnEnd(SpanData{});
    EXPECT_EQ(p.dropped(), 2u);
    EXPECT_FALSE(p.Flush());
    EXPECT_EQ(exported, 4u);
    p.OnEnd(SpanData{});
  }
  EXPECT_EQ(exported, 5u);  // flushed when destroyed
}

}  // namespace
}  // namespace tracing
