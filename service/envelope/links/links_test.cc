/*
 * Runs calls through the links that wrap a server's operations, singly, in short chains, as the
 * default chain and through a real server, and checks what they leave behind. A test binds an
 * operation to a chain, sends calls through it and compares the answer with the log records,
 * spans, counts and durations written on the way. LinksTest captures the log and installs a tracer
 * that keeps its spans in memory; that tracer is global, so the fixture replaces it again at the
 * end. Operations that must outlast their answer wait on a latch which the test releases after
 * that answer has come.
 */
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/err/panic.h"
#include "grpc/health/v1/health.pb.h"
#include "service/envelope/chain_assembly.h"
#include "service/envelope/links/breaker_link.h"
#include "service/envelope/links/call_code.h"
#include "service/envelope/links/call_stats.h"
#include "service/envelope/links/metrics_link.h"
#include "service/envelope/links/recovery_link.h"
#include "service/envelope/links/request_json.h"
#include "service/envelope/links/shedding_link.h"
#include "service/envelope/links/stat_link.h"
#include "service/envelope/links/timeout_link.h"
#include "service/envelope/links/tracing_link.h"
#include "service/envelope/status.h"
#include "service/envelope/testing/run_unary.h"
#include "service/envelope/testing/test_server.h"
#include "service/logging/testing/log_fixture.h"
#include "service/observability/metrics.h"
#include "service/observability/tracing/tracer.h"

namespace envelope {
namespace {

using grpc::StatusCode;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using nlohmann::json;
using testing::RunUnary;

const char kMethod[] = "/test.Svc/Do";
// A W3C traceparent: version 00, trace id 4bf9..., the caller's span id 00f0... and flags 01,
// which mean sampled. Tests compare the two ids in it with literals of their own, so change them
// together.
const char kSampledParent[] = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

std::shared_ptr<HealthCheckRequest> Req(const std::string& service) {
  auto r = std::make_shared<HealthCheckRequest>();
  r->set_service(service);
  return r;
}

// A non-null response and an empty error, which is what a successful operation returns.
UnaryResult Ok() { return {std::make_shared<HealthCheckResponse>(), {}}; }

// Builds the context a call arrives with. Its deadline is time_point::max(), that is none, so a
// deadline seen further in was set by a link or by the test itself.
common::Context CallCtx(common::Metadata md = {}, std::string peer = "10.1.2.3:5678") {
  auto info = std::make_shared<common::CallInfo>();
  info->method = kMethod;
  info->peer = std::move(peer);
  info->metadata = std::move(md);
  return common::Context::ForCall(info, common::Context::Clock::time_point::max());
}

// Runs a single link (or a chain) around `final` for one call.
UnaryResult RunCall(const Chain& chain, UnaryHandler final, const common::Context& ctx = CallCtx(),
                    const MessagePtr& req = Req("x")) {
  // The chain is bound afresh on each use, so whatever must last from one call to the next, such
  // as a limit on tasks, has to live in the link objects and not in the binding.
  int server = 0;
  return RunUnary(chain.BindUnary({&server, kMethod}, std::move(final)), ctx, req);
}

// A chain of one link. A test that wants to look at the link afterwards keeps its own shared_ptr
// to it.
Chain Of(std::shared_ptr<UnaryLink> link) {
  Chain c;
  c.AddUnary(std::move(link));
  return c;
}

// What the innermost position sees of a call.
struct Seen {
  common::TraceIds trace;
  bool has_deadline = false;
  std::string thread;
};

// Added last to a chain, it notes the context and the thread that the operation will get. It
// records before passing the call on, so a call whose operation throws is noted too.
class RecordingLink : public UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo&,
                 const UnaryNext& next, UnaryDone done) override {
    {
      // The scope ends before next() is called, so the operation does not run under this lock.
      // Calls may arrive on different threads, hence the lock at all.
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back({ctx.trace(), ctx.has_deadline(), testing::ThreadName()});
    }
    next(ctx, req, std::move(done));
  }
  bool MayBlock() const override { return false; }
  std::mutex mu;
  std::vector<Seen> seen;
};

// The stack checks search for this function's name, so renaming it means changing those strings.
// Being noreturn, it lets a lambda that must return a UnaryResult end here without a return
// statement.
[[noreturn]] void ThrowingOperation() { throw common::Panic("boom"); }

class LinksTest : public logging::testing::LogTest {
 protected:
  // The tracer's first argument of 0 starts no sampled trace by itself; a call is still sampled
  // when its traceparent says so. Tests that want a span for calls without a header install one
  // with 1 instead.
  void SetUp() override {
    LogTest::SetUp();
    observability::EnableMetrics();
    spans_ = std::make_shared<tracing::InMemoryProcessor>();
    tracing::InstallTracer(std::make_shared<tracing::Tracer>(0, spans_));
  }
  // Puts a tracer without a processor in place, so that spans ended after this test do not land in
  // its spans_.
  void TearDown() override {
    tracing::InstallTracer(std::make_shared<tracing::Tracer>(0, nullptr));
    LogTest::TearDown();
  }
  // Records on standard output, then those on standard error (errors, slow calls).
  std::vector<json> Records() {
    std::vector<json> out;
    for (const std::string& line : logging::testing::Lines(Stdout() + Stderr())) {
      // parse() throws on a line that is not JSON, so stray output in the captured streams fails
      // the test that reads them.
      out.push_back(json::parse(line));
    }
    return out;
  }
  std::shared_ptr<tracing::InMemoryProcessor> spans_;
};

// The full default chain: the innermost position runs on the time-out's
// task with the call's span and deadline; a fault there is carried out by
// the time-out, seen by the statistics, not by the metrics, and answered by
// recovery; every record carries the call's trace.
TEST_F(LinksTest, DefaultChainRunsEveryLinkInOrder) {
  // Default settings throughout: the test fixes what a server gets when nothing is configured.
  RpcServerConf conf;
  auto stats = std::make_shared<CallStats>("test");
  common::Result<Chain> chain = AssembleChain(conf, stats);
  ASSERT_TRUE(chain.ok());
  EXPECT_EQ(chain->unary_size(), 7u);  // load shedding is on by default too
  EXPECT_EQ(chain->stream_size(), 3u);
  // Nothing waits before the time-out hands the call off, whatever the operation.
  EXPECT_FALSE(chain->UnaryMayBlock(true));
  // The time-out hands off only an operation that may block; one that never
  // waits (Ping) is answered where the call arrived.
  UnaryHandler op = [](const common::Context&, const MessagePtr&) { return UnaryResult{}; };
  // The last argument says whether the operation may block. With true the chain hands off, with
  // false it does not; op itself is never run here.
  EXPECT_TRUE(chain->BindUnary({}, op, true).HandsOff());
  EXPECT_FALSE(chain->BindUnary({}, op, false).HandsOff());
  auto recorder = std::make_shared<RecordingLink>();
  // Added after AssembleChain, the recorder sits inside the time-out link. That is why it sees the
  // derived deadline and the task's thread.
  chain->AddUnary(recorder);

  const common::Metadata md{{"traceparent", kSampledParent}};
  UnaryResult ok = RunCall(
      *chain, [](auto&, auto&) { return Ok(); }, CallCtx(md));
  ASSERT_FALSE(ok.err) << ok.err.text();
  UnaryResult fault = RunCall(
      *chain, [](auto&, auto&) -> UnaryResult { ThrowingOperation(); }, CallCtx(md));

  // Two entries, one for each call: the recorder runs before the operation, so the fault does not
  // keep its call from being noted.
  ASSERT_EQ(recorder->seen.size(), 2u);
  for (const Seen& s : recorder->seen) {
    EXPECT_EQ(s.trace.TraceHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
    EXPECT_TRUE(s.trace.sampled);
    EXPECT_TRUE(s.has_deadline);
    EXPECT_EQ(s.thread, "rpc-timeout");
  }
  grpc::Status st = ToStatus(fault.err, false);
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  // rfind(text, 0) == 0 tests for a prefix. The time-out carries the fault out as the record
  // "boom", a blank line and the stack, and recovery puts "panic: " before it; the blank line
  // therefore proves that the fault crossed threads.
  EXPECT_EQ(st.error_message().rfind("panic: boom\n\n", 0), 0u) << st.error_message();
  EXPECT_NE(st.error_message().find("ThrowingOperation"), std::string::npos) << st.error_message();

  // Both calls were timed, the fault included, while the metrics below count one.
  EXPECT_EQ(stats->TakeAndReset().durations.size(), 2u);
  EXPECT_EQ(observability::RpcServerRequestsCode().Value({kMethod, "0"}), 1);
  EXPECT_EQ(observability::RpcServerRequestsDuration().Count({kMethod}), 1u);  // not the fault

  std::vector<json> records = Records();
  // One line for each call and one from recovery. The index of the second holds whether or not it
  // was slow: an info line follows the first on standard output, and a slow line leads standard
  // error because the statistics sit inside recovery and log before it.
  ASSERT_EQ(records.size(), 3u) << Stdout() << Stderr();
  EXPECT_EQ(records[0]["content"], "10.1.2.3:5678 - /test.Svc/Do - {\"service\":\"x\"}");
  // The fault's call (slow when it is the process's first stack to resolve).
  const std::string fault_line = records[1]["content"];
  // A search and not a comparison, since a slow line has the same text behind a "[RPC] slowcall -
  // " prefix. Both calls have the same peer, method and request, so the texts agree.
  EXPECT_NE(fault_line.find(records[0]["content"].get<std::string>()), std::string::npos);
  EXPECT_EQ(records[2]["level"], "error");  // recovery
  const std::string record = records[2]["content"];
  // The log record starts with the bare value; "panic: " is only in the status sent to the caller.
  EXPECT_EQ(record.rfind("boom\n\n", 0), 0u) << record;
  EXPECT_NE(record.find("ThrowingOperation"), std::string::npos) << record;
  for (const json& r : records) EXPECT_EQ(r["trace"], "4bf92f3577b34da6a3ce929d0e0e4736") << r;

  std::vector<tracing::SpanData> spans = spans_->Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "test.Svc/Do");
  // The span that was kept is the one the innermost position ran under, so records and child spans
  // made there belong to it.
  EXPECT_EQ(spans[0].ids.span_id, recorder->seen[0].trace.span_id);
}

// A fake stream: gives `in` messages, keeps what is sent.
class FakeStream : public ServerStream {
 public:
  // `in` is how many messages RecvMsg gives before it reports the end of the stream.
  FakeStream(common::Context ctx, int in) : ctx_(std::move(ctx)), in_(in) {}
  const common::Context& context() const override { return ctx_; }
  common::Error RecvMsg(google::protobuf::Message* m) override {
    if (in_ == 0) return ErrStreamEnd();
    --in_;
    // The cast is unchecked: a handler on this stream must receive into a HealthCheckRequest.
    static_cast<HealthCheckRequest*>(m)->set_service("svc");
    return {};
  }
  common::Error SendMsg(const google::protobuf::Message&) override {
    ++sent;
    return {};
  }
  int sent = 0;

 private:
  common::Context ctx_;
  int in_;
};

// Sampling is set to 1 here because the call carries no traceparent, and the test needs its span.
TEST_F(LinksTest, StreamChainTracesRecoversAndCountsMessages) {
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(1, spans_));
  RpcServerConf conf;
  Chain chain = AssembleChain(conf).value();
  int server = 0;
  common::TraceIds seen;
  StreamNext run = chain.BindStream({&server, "/test.Svc/Watch", true, true}, [&](ServerStream& s) {
    seen = s.context().trace();
    // RecvMsg returns a true error at the end of the stream, which ends the loop. Two messages
    // give two replies, and the one after the loop makes three, all before the throw.
    HealthCheckRequest in;
    while (!s.RecvMsg(&in)) (void)s.SendMsg(HealthCheckResponse());
    (void)s.SendMsg(HealthCheckResponse());
    // The end of the stream leaves `in` as the last message filled it, so "svc" is still there and
    // the operation throws. Had no message arrived, it would return normally and the status check
    // would fail.
    if (in.service() == "svc") ThrowingOperation();
    return common::Error();
  });
  FakeStream stream(CallCtx(), 2);
  common::Error err = run(stream);
  grpc::Status st = ToStatus(err, false);
  EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
  // The value is plain "boom" with no stack behind it, since the fault was caught on the thread
  // that threw it and nobody had to carry it.
  EXPECT_EQ(st.error_message(), "panic: boom");  // no time-out link on streams
  EXPECT_TRUE(seen.valid());
  EXPECT_EQ(stream.sent, 3);

  std::vector<tracing::SpanData> spans = spans_->Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].ids.span_id, seen.span_id);
  std::vector<std::string> events;
  for (const auto& e : spans[0].events) {
    // The first attribute is the direction and the second a number that counts from 1 for each
    // direction separately: the second reply is SENT 2 although it is the fourth message. The end
    // of the stream adds no event.
    events.push_back(std::get<std::string>(e.attributes[0].value) + " " +
                     std::to_string(std::get<int64_t>(e.attributes[1].value)));
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"RECEIVED 1", "SENT 1", "RECEIVED 2", "SENT 2", "SENT 3"}));
}

// Each case gives the headers of one call and what the operation must see. In the baggage,
// "al%20ice" is decoded and the property after ";" dropped, while members without a key or without
// "=" are skipped. A traceparent that lacks its flags starts a new trace, yet the baggage beside
// it is still read.
TEST_F(LinksTest, TraceIdsFollowTheCallersTraceparent) {
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(0, spans_));
  struct Case {
    std::string what;
    std::string header;
    bool same_trace;
    bool sampled;
    std::string baggage;  // the caller's "baggage" header, when not empty
    common::Baggage carried;
  } cases[] = {
      {"sampled",
       kSampledParent,
       true,
       true,
       "user=al%20ice;p=1,region=eu",
       {{"user", "al ice"}, {"region", "eu"}}},
      {"unsampled",
       "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00",
       true,
       false,
       "=x,;;,no-value",
       {}},
      {"malformed",
       "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7",
       false,
       false,
       "k=v",
       {{"k", "v"}}},
      {"absent", "", false, false, "", {}},
  };
  Chain chain = Of(std::make_shared<TracingLink>());
  for (const Case& c : cases) {
    spans_->Reset();
    common::Metadata md;
    // An empty string in the table stands for a header that is not sent at all, which is different
    // from one sent empty.
    if (!c.header.empty()) md.emplace("traceparent", c.header);
    if (!c.baggage.empty()) md.emplace("baggage", c.baggage);
    common::TraceIds seen;
    common::Baggage carried;
    UnaryResult r = RunCall(
        chain,
        [&](const common::Context& ctx, auto&) {
          seen = ctx.trace();
          carried = ctx.baggage();
          // Logged with the call's context, so that the checks below can tell whether the logger
          // takes its trace and span ids from there.
          logging::Logger(ctx).Info("inside");
          return Ok();
        },
        CallCtx(md));
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(seen.valid()) << c.what;
    EXPECT_EQ(seen.TraceHex() == "4bf92f3577b34da6a3ce929d0e0e4736", c.same_trace) << c.what;
    // The link opens a span of its own in each case; even when the trace goes on, the caller's
    // span id must not be reused.
    EXPECT_NE(seen.SpanHex(), "00f067aa0ba902b7") << c.what;
    EXPECT_EQ(seen.sampled, c.sampled) << c.what;
    EXPECT_EQ(carried, c.carried) << c.what;
    // An unsampled call has valid ids for its log records, but no span reaches the processor.
    EXPECT_EQ(spans_->Spans().size(), c.sampled ? 1u : 0u) << c.what;
    // The captured output grows from case to case, so only the last record belongs to this one.
    json rec = Records().back();
    EXPECT_EQ(rec["trace"], seen.TraceHex()) << c.what;
    EXPECT_EQ(rec["span"], seen.SpanHex()) << c.what;
  }
}

// Covers how the result shapes the server span. A status error gives its code and a second message
// event even without a response; a plain error gives neither, only the error status and its text.
TEST_F(LinksTest, ServerSpanAttributesEventsAndStatus) {
  tracing::InstallTracer(std::make_shared<tracing::Tracer>(1, spans_));
  Chain chain = Of(std::make_shared<TracingLink>());
  struct Case {
    std::string what;
    std::string peer;
    UnaryResult result;
    tracing::StatusCode status;
    std::string description;
    // Empty when the span must carry no status code at all, which the check tells apart from code
    // 0.
    std::optional<int64_t> code;
    size_t events;
  } cases[] = {
      {"ok", "10.0.0.1:5000", Ok(), tracing::StatusCode::kUnset, "", 0, 2},
      {"status",
       ":5000",
       {nullptr, common::Error::Status(StatusCode::NOT_FOUND, "gone")},
       tracing::StatusCode::kError,
       "gone",
       5,
       2},
      {"plain error",
       "",
       {nullptr, common::Error::New("201 - x")},
       tracing::StatusCode::kError,
       "201 - x",
       std::nullopt,
       1},
  };
  for (const Case& c : cases) {
    spans_->Reset();
    RunCall(
        chain, [&](auto&, auto&) { return c.result; }, CallCtx({}, c.peer), Req("abc"));
    auto spans = spans_->Spans();
    ASSERT_EQ(spans.size(), 1u) << c.what;
    const tracing::SpanData& s = spans[0];
    EXPECT_EQ(s.kind, tracing::SpanKind::kServer);
    EXPECT_EQ(s.name, "test.Svc/Do");
    EXPECT_EQ(std::get<std::string>(*s.Find("rpc.system")), "grpc");
    EXPECT_EQ(std::get<std::string>(*s.Find("rpc.service")), "test.Svc");
    EXPECT_EQ(std::get<std::string>(*s.Find("rpc.method")), "Do");
    if (c.peer.empty()) {
      EXPECT_EQ(s.Find("net.peer.ip"), nullptr);
    } else {
      EXPECT_EQ(std::get<std::string>(*s.Find("net.peer.ip")),
                c.peer[0] == ':' ? "127.0.0.1" : "10.0.0.1");
      EXPECT_EQ(std::get<std::string>(*s.Find("net.peer.port")), "5000");
    }
    EXPECT_EQ(s.status, c.status) << c.what;
    EXPECT_EQ(s.status_description, c.description) << c.what;
    const tracing::AttributeValue* code = s.Find("rpc.grpc.status_code");
    EXPECT_EQ(code != nullptr, c.code.has_value()) << c.what;
    if (code && c.code) {
      EXPECT_EQ(std::get<int64_t>(*code), *c.code) << c.what;
    }
    ASSERT_EQ(s.events.size(), c.events) << c.what;
    EXPECT_EQ(s.events[0].attributes[0], (tracing::Attribute{"message.type", "RECEIVED"}));
    // Five bytes on the wire: one for the field's tag, one for the length and three for "abc".
    EXPECT_EQ(s.events[0].attributes[2],
              (tracing::Attribute{"message.uncompressed_size", int64_t{5}}));  // "abc" in field 1
  }
}

// Each case ends a call in a different way and checks the status. Where `block` is set, the
// operation hangs on a latch, so the answer can only come from the time-out link.
TEST_F(LinksTest, RefusalsReachTheCallerWithTheirStatusAndText) {
  struct Case {
    std::string what;
    std::shared_ptr<UnaryLink> inner;  // between recovery and the operation
    // A function and not a ready context, because the 20 ms of `early` must start when the case
    // runs. Built with the table, that deadline could pass during the cases before it.
    std::function<common::Context()> ctx;
    bool block;
    std::function<void(const common::Context&)> while_blocked;
    StatusCode code;
    std::string message;
  };
  auto blocker = [](auto&) {};
  auto plain = [] { return CallCtx(); };
  // With the link set to 30 s, only the caller's own 20 ms can end this call soon: the earlier of
  // the two deadlines counts.
  auto early = [] { return CallCtx().WithTimeout(std::chrono::milliseconds(20)); };
  Case cases[] = {
      {"time-out", std::make_shared<TimeoutLink>(std::chrono::milliseconds(30)), plain, true,
       blocker, StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"},
      {"caller's deadline", std::make_shared<TimeoutLink>(std::chrono::seconds(30)), early, true,
       blocker, StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"},
      {"caller cancels", std::make_shared<TimeoutLink>(std::chrono::seconds(30)), plain, true,
       [](const common::Context& ctx) { ctx.Cancel(); }, StatusCode::CANCELLED, "context canceled"},
      {"fault without time-out", nullptr, plain, false, blocker, StatusCode::INTERNAL,
       "panic: boom"},
  };
  for (Case& c : cases) {
    Chain chain;
    chain.AddUnary(std::make_shared<RecoveryLink>());
    if (c.inner) chain.AddUnary(c.inner);
    // The latch, the counter and the helper are used by reference on the time-out's task, which
    // outlives the answer. Hence the wait for `done` and the join before the loop body ends.
    std::latch release(1);
    std::atomic<int> done{0};
    std::thread helper;
    const common::Context ctx = c.ctx();
    UnaryResult r = RunCall(
        chain,
        [&](const common::Context&, auto&) -> UnaryResult {
          // Throws before the helper is started, so in this case there is no thread to join below.
          if (!c.block) ThrowingOperation();
          // The operation is about to block, so another thread has to act meanwhile. It gets the
          // caller's context and not the one passed to the operation: a cancellation there must
          // reach the time-out link from outside.
          helper = std::thread([&] { c.while_blocked(ctx); });
          release.wait();
          ++done;  // the operation's side effect
          return Ok();
        },
        ctx);
    grpc::Status st = ToStatus(r.err, r.response != nullptr);
    EXPECT_EQ(st.error_code(), c.code) << c.what;
    EXPECT_EQ(st.error_message(), c.message) << c.what;
    if (c.block) {
      // Must be read before the latch is released; afterwards the operation may finish at any
      // moment.
      EXPECT_EQ(done.load(), 0) << c.what << ": answered while the operation runs";
      release.count_down();
      ASSERT_TRUE(logging::testing::WaitFor([&] { return done.load() == 1; })) << c.what;
    }
    // The helper was assigned on the task's thread. Having seen `done` at 1, this thread also sees
    // that assignment.
    if (helper.joinable()) helper.join();
  }
}

// The first operation holds the only task until the latch opens, so the second call spends its
// whole 30 ms waiting for a turn. The count must stay at 1: a call answered while it waited does
// not run its operation later.
TEST_F(LinksTest, TimeoutRunsNoOperationOnceItsCallHasEnded) {
  // One task at most: the second call waits for it past its deadline.
  auto link = std::make_shared<TimeoutLink>(std::chrono::milliseconds(30), 1);
  Chain chain = Of(link);
  std::latch release(1);
  std::atomic<int> ran{0};
  auto op = [&](auto&, auto&) {
    ++ran;
    release.wait();
    return Ok();
  };
  UnaryResult first = RunCall(chain, op);
  UnaryResult second = RunCall(chain, op);
  EXPECT_EQ(CallCode(second), StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(CallCode(first), StatusCode::DEADLINE_EXCEEDED);
  release.count_down();
  // Takes a handler that does not touch `ran`, so the count below speaks of the first two calls
  // only. Its success also shows that the single task is free again.
  UnaryResult third = RunCall(chain, [&](auto&, auto&) { return Ok(); });
  EXPECT_FALSE(third.err) << third.err.text();
  EXPECT_EQ(ran.load(), 1);
}

// The deadline and the operation's answer race: every call is answered once,
// and the links around the time-out do their work once, whichever wins.
TEST_F(LinksTest, TimeoutAnswersOnceWhenTheDeadlineRacesTheAnswer) {
  // A method name no other test uses, because the metrics checked at the end are global and keep
  // their counts between tests.
  const std::string method = "/test.Race/Do";
  auto stats = std::make_shared<CallStats>("race");
  Chain chain;
  chain.AddUnary(std::make_shared<StatLink>(StatConfConf(), stats));
  chain.AddUnary(std::make_shared<MetricsLink>());
  chain.AddUnary(std::make_shared<TimeoutLink>(std::chrono::milliseconds(1)));
  std::atomic<int> ended{0};
  int server = 0;
  UnaryNext run = chain.BindUnary({&server, method}, [&](auto&, auto&) {
    // Spreads the operation's length around the 1 ms deadline: the remainder 0 to 6 times 300
    // gives 0 to 1800 microseconds. With ended at 10, for instance, 10 % 7 is 3 and the sleep 900,
    // a close race; a remainder of 4 gives 1200 and should lose.
    std::this_thread::sleep_for(std::chrono::microseconds(ended.load() % 7 * 300));
    ++ended;
    return Ok();
  });
  constexpr int kCalls = 300;
  std::atomic<int> answers{0};
  // One request object is shared by all the calls, so that its use count can tell when the last
  // task has let go of it.
  const MessagePtr req = Req("x");
  for (int i = 0; i < kCalls; ++i) {
    std::latch answered(1);
    // Calls the bound chain directly with a callback that counts, so the total at the end tells
    // whether each call was answered once.
    run(CallCtx(), req, UnaryDone([&](UnaryResult r) {
          StatusCode code = CallCode(r);
          EXPECT_TRUE(code == StatusCode::OK || code == StatusCode::DEADLINE_EXCEEDED)
              << static_cast<int>(code);
          ++answers;
          answered.count_down();
        }));
    // The callback uses this round's latch by reference, so the round may not end before the
    // answer. Operations that lost their race may still be running when the next call starts.
    answered.wait();
  }
  // Every task has ended (each holds the request) and the late answers of
  // those that lost were dropped. A task that found its call ended never ran.
  ASSERT_TRUE(logging::testing::WaitFor([&] { return req.use_count() == 1; }));
  EXPECT_LE(ended.load(), kCalls);
  EXPECT_EQ(answers.load(), kCalls);
  EXPECT_EQ(stats->TakeAndReset().durations.size(), static_cast<size_t>(kCalls));
  auto& codes = observability::RpcServerRequestsCode();
  // Code 0 is OK and 4 is DEADLINE_EXCEEDED. How the calls split between them depends on timing,
  // so only the sum is fixed.
  EXPECT_EQ(codes.Value({method, "0"}) + codes.Value({method, "4"}), kCalls);
  EXPECT_EQ(observability::RpcServerRequestsDuration().Count({method}),
            static_cast<size_t>(kCalls));
}

// A fault on the time-out's task comes back as a result carrying it: through
// a server, recovery answers it, and with recovery off the server's
// last-resort answer does, both with the task's stack in the message.
TEST_F(LinksTest, FaultOnTheTimeoutTaskIsAnsweredWithItsStack) {
  // Runs the same fault with recovery on and off. The status must look the same to the caller;
  // only the log tells the two apart.
  for (bool recover : {true, false}) {
    SCOPED_TRACE(recover ? "recovery" : "no recovery");
    ServiceDesc d;
    d.name = "test.Svc";
    d.methods.push_back(MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
        "Do", [](const common::Context&, const HealthCheckRequest&, HealthCheckResponse*) {
          // The return below it is never reached; it is there to give the lambda its return type.
          ThrowingOperation();
          return common::Error();
        }));
    RpcServerConf conf;
    conf.Middlewares.Recover = recover;
    testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(d); },
                               AssembleChain(conf).value());
    HealthCheckResponse out;
    grpc::Status st = testing::Call(server.channel(), kMethod, HealthCheckRequest(), &out);
    EXPECT_EQ(st.error_code(), StatusCode::INTERNAL);
    EXPECT_EQ(st.error_message().rfind("panic: boom\n\n", 0), 0u) << st.error_message();
    EXPECT_NE(st.error_message().find("ThrowingOperation"), std::string::npos);
    // Still serving.
    EXPECT_EQ(
        testing::Call(server.channel(), "/test.Svc/Other", HealthCheckRequest(), &out).error_code(),
        StatusCode::UNIMPLEMENTED);
  }
  std::vector<json> records = Records();
  // The log holds both rounds, and one record is expected in all: recovery writes it, while the
  // server's own answer leaves no error record that begins with the value.
  size_t recovered = 0;
  for (const json& r : records) {
    if (r["level"] != "error") continue;
    const std::string content = r["content"];
    if (content.rfind("boom\n\n", 0) == 0) {
      ++recovered;  // the recovery record: the carried value, then the stack that carried it
      EXPECT_NE(content.find("ThrowingOperation"), std::string::npos) << content;
      EXPECT_NE(content.find("TimeoutLink"), std::string::npos) << content;
    }
  }
  EXPECT_EQ(recovered, 1u) << Stdout() << Stderr();
}

// Notes where a call enters the chain and when the entry has returned.
class EntryLink : public UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo&,
                 const UnaryNext& next, UnaryDone done) override {
    // Written without the lock and read by the tests after the call was answered or, for an
    // operation run in place, after the run came back.
    thread = testing::ThreadName();
    next(ctx, req, std::move(done));
    // Taken only after next() has returned. Held across it, the lock would stop an operation that
    // waits on this mutex, and the entry could never be marked as returned. The call may be
    // answered by now, so only the link's own members are touched.
    std::lock_guard<std::mutex> lock(mu);
    returned = true;
    cv.notify_all();
  }
  bool MayBlock() const override { return false; }
  std::string thread;
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
};

// With the default links, a call of an operation that may block makes one
// hand-off: the library's thread runs the links up to the time-out and comes
// back while the operation still runs on the time-out's task.
TEST_F(LinksTest, DefaultChainHandsTheCallOffOnce) {
  // The chain is put together by hand because links are added from the outside in, and the entry
  // link has to come first; AssembleChain leaves no place before its own.
  RpcServerConf conf;
  auto stats = std::make_shared<CallStats>("test");
  auto entry = std::make_shared<EntryLink>();
  Chain chain;
  chain.AddUnary(entry);
  // The default chain (chain_assembly.cc), behind the entry link.
  chain.AddUnary(std::make_shared<TracingLink>());
  chain.AddUnary(std::make_shared<RecoveryLink>());
  chain.AddUnary(std::make_shared<StatLink>(conf.Middlewares.StatConf, stats));
  chain.AddUnary(std::make_shared<MetricsLink>());
  chain.AddUnary(std::make_shared<BreakerLink>());
  SheddingLink::Options shedding;
  shedding.cpu_threshold = conf.CpuThreshold;
  // A fixed reading of 0 keeps the load of the machine that runs the test from deciding whether
  // the call is shed.
  shedding.cpu = [] { return int64_t{0}; };
  shedding.minute_stats = false;
  chain.AddUnary(std::make_shared<SheddingLink>(shedding));
  chain.AddUnary(std::make_shared<TimeoutLink>(conf.Timeout));
  // Keeps the copy above in step with AssembleChain: a link added there and not here makes the
  // sizes differ. It compares the number of links, not their order.
  EXPECT_EQ(chain.unary_size(), AssembleChain(conf).value().unary_size() + 1);

  std::string handler_thread;
  bool entry_returned_first = false;
  ServiceDesc d;
  d.name = "test.Svc";
  d.methods.push_back(MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      "Do",
      [&](const common::Context&, const HealthCheckRequest&, HealthCheckResponse*) {
        handler_thread = testing::ThreadName();
        // Were the library's thread waiting for this operation, the entry
        // would never return (the bound only keeps a broken build from hanging).
        std::unique_lock<std::mutex> lock(entry->mu);
        // wait_for lets go of the lock while it sleeps, which is what allows the entry link to set
        // the flag. It returns the predicate's value, so running into the bound gives false and
        // not a hang.
        entry_returned_first =
            entry->cv.wait_for(lock, std::chrono::seconds(30), [&] { return entry->returned; });
        return common::Error();
      },
      true));
  testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(d); }, std::move(chain));
  HealthCheckResponse out;
  // The client waits 60 s, longer than the 30 s bound inside the operation, so its own deadline
  // does not end the test first.
  grpc::Status st = testing::Call(server.channel(), kMethod, HealthCheckRequest(), &out,
                                  std::chrono::seconds(60));
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_TRUE(entry_returned_first);
  EXPECT_EQ(handler_thread, "rpc-timeout");
  EXPECT_NE(entry->thread, "rpc-unary");  // no worker in between
  EXPECT_NE(entry->thread, "rpc-timeout");
}

// An operation that never waits makes no hand-off at all: it runs on the
// thread the call arrived on, under the time-out's deadline, and a call whose
// deadline has passed is answered without running it.
TEST_F(LinksTest, TimeoutRunsAnOperationThatNeverWaitsInPlace) {
  // The entry link is here only to name the thread the call arrived on, for comparison with the
  // operation's.
  auto entry = std::make_shared<EntryLink>();
  Chain chain;
  chain.AddUnary(entry);
  chain.AddUnary(std::make_shared<TimeoutLink>(std::chrono::seconds(2)));
  std::string handler_thread;
  common::Context::Clock::time_point deadline;
  int ran = 0;
  UnaryHandler op = [&](const common::Context& ctx, auto&) {
    handler_thread = testing::ThreadName();
    deadline = ctx.deadline();
    ++ran;
    return Ok();
  };
  int server = 0;
  UnaryNext run = chain.BindUnary({&server, kMethod}, op, /*final_may_block=*/false);
  EXPECT_FALSE(run.MayBlock());
  // The exact deadline is not known, so it is bracketed: at least 2 s after this moment and at
  // most 2 s after the moment of the check. The context brings no deadline of its own, hence these
  // 2 s are the link's.
  const auto before = common::Context::Clock::now();
  UnaryResult r = RunUnary(run, CallCtx(), Req("x"));
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(handler_thread, entry->thread);
  EXPECT_GE(deadline, before + std::chrono::seconds(2));
  EXPECT_LE(deadline, common::Context::Clock::now() + std::chrono::seconds(2));

  // A time-out of zero has passed by the time the link looks at it. The count still at 1 proves
  // that the operation was skipped.
  common::Context ended = CallCtx().WithTimeout(std::chrono::milliseconds(0));
  EXPECT_EQ(CallCode(RunUnary(run, ended, Req("x"))), StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(ran, 1);
  // The same chain around an operation that may wait hands it off.
  RunUnary(chain.BindUnary({&server, kMethod}, op), CallCtx(), Req("x"));
  EXPECT_EQ(handler_thread, "rpc-timeout");
}

// Fixes the limits exactly. With content logged, each call gets a line and becomes slow above 500
// ms, whatever SlowThreshold says. Without content only slow calls are logged, above SlowThreshold
// or, when that is 0, above 500 ms. Reaching a limit is not yet slow: 500 ms passes and 501 ms
// does not.
TEST_F(LinksTest, PerCallLogLineAtItsBoundaries) {
  using std::chrono::milliseconds;
  struct Case {
    std::string what;
    milliseconds slow_threshold;
    bool ignore_content;
    milliseconds took;
    std::string level;  // empty: no record
    std::string content;
  } cases[] = {
      {"content, 500 ms", milliseconds(0), false, milliseconds(500), "info",
       "10.1.2.3:5678 - /test.Svc/Do - {\"service\":\"\\u003ca\\u0026b\\u003e\"}"},
      {"content, 501 ms", milliseconds(0), false, milliseconds(501), "slow",
       "[RPC] slowcall - 10.1.2.3:5678 - /test.Svc/Do - {\"service\":\"\\u003ca\\u0026b\\u003e\"}"},
      {"content ignores SlowThreshold", milliseconds(100), false, milliseconds(200), "info",
       "10.1.2.3:5678 - /test.Svc/Do - {\"service\":\"\\u003ca\\u0026b\\u003e\"}"},
      {"no content, 500 ms", milliseconds(0), true, milliseconds(500), "", ""},
      {"no content, 501 ms", milliseconds(0), true, milliseconds(501), "slow",
       "[RPC] slowcall - 10.1.2.3:5678 - /test.Svc/Do"},
      {"no content, at SlowThreshold", milliseconds(100), true, milliseconds(100), "", ""},
      {"no content, over SlowThreshold", milliseconds(100), true, milliseconds(101), "slow",
       "[RPC] slowcall - 10.1.2.3:5678 - /test.Svc/Do"},
  };
  for (const Case& c : cases) {
    Restart();
    // Records() reads the files from their start, so they are emptied for each case; otherwise the
    // number of records would include the earlier ones.
    ASSERT_EQ(::ftruncate(out_fd_, 0), 0);
    ASSERT_EQ(::ftruncate(err_fd_, 0), 0);
    StatConfConf conf;
    conf.SlowThreshold = c.slow_threshold;
    if (c.ignore_content) conf.IgnoreContentMethods = {kMethod};
    auto stats = std::make_shared<CallStats>("s");
    // The link reads this variable as its clock, and time moves only when the operation adds to
    // it. Durations are therefore exact to the millisecond and nothing sleeps.
    StatLink::Clock::time_point now{};
    Chain chain = Of(std::make_shared<StatLink>(conf, stats, [&] { return now; }));
    RunCall(
        chain,
        [&](auto&, auto&) {
          now += c.took;
          return Ok();
        },
        CallCtx(), Req("<a&b>"));
    std::vector<json> records = Records();
    ASSERT_EQ(records.size(), c.level.empty() ? 0u : 1u) << c.what << Stdout();
    if (!c.level.empty()) {
      EXPECT_EQ(records[0]["level"], c.level) << c.what;
      EXPECT_EQ(records[0]["content"], c.content) << c.what;
      EXPECT_TRUE(records[0].contains("duration")) << c.what;
    }
    observability::MinuteSample snap = stats->TakeAndReset();
    // The duration is kept for the statistics even when the call writes no log line.
    ASSERT_EQ(snap.durations.size(), 1u);
    EXPECT_EQ(snap.durations[0], c.took);
  }
}

// Uses a descriptor message because it has strings, lists, nested messages and an enum at hand.
// Names stay as in the proto (message_type), an enum is written as its number (3 for
// LABEL_REPEATED), and unset fields are left out. An empty string inside a list is kept.
TEST(RequestJsonTest, WireNamesNoEmptyFieldsAndEscapes) {
  google::protobuf::FileDescriptorProto m;
  m.set_name("a<b>&c");
  m.add_dependency("x");
  m.add_dependency("");
  auto* msg = m.add_message_type();
  msg->set_name("M");
  auto* f = msg->add_field();
  f->set_number(7);
  f->set_label(google::protobuf::FieldDescriptorProto::LABEL_REPEATED);
  m.mutable_options();  // present but empty
  std::string out;
  ASSERT_FALSE(AppendRequestJson(m, &out));
  EXPECT_EQ(out,
            "{\"name\":\"a\\u003cb\\u003e\\u0026c\",\"dependency\":[\"x\",\"\"],"
            "\"message_type\":[{\"name\":\"M\",\"field\":[{\"number\":7,\"label\":3}]}],"
            "\"options\":{}}");
  // The function appends to the string, so what the first call wrote has to go.
  out.clear();
  ASSERT_FALSE(AppendRequestJson(HealthCheckRequest(), &out));
  EXPECT_EQ(out, "{}");
}

// Eight threads record 100 durations and one drop each, so one take must return 800 and 8,
// whichever threads they came from. The second take must find nothing, which shows that the first
// one also reset the counts.
TEST(CallStatsTest, TakeAndResetCollectsFromEveryThread) {
  CallStats stats("127.0.0.1:8080");
  std::atomic<int> first{0};
  stats.OnFirstRecord([&first] { ++first; });  // starts the minute report
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) stats.AddDuration(std::chrono::milliseconds(i));
      stats.AddDrop();
    });
  }
  for (auto& t : threads) t.join();
  // The callback ran once although eight threads raced to make the first record.
  EXPECT_EQ(first, 1);
  stats.SetName("action.rpc");
  EXPECT_EQ(stats.name(), "action.rpc");
  observability::MinuteSample s = stats.TakeAndReset();
  EXPECT_EQ(s.durations.size(), 800u);
  EXPECT_EQ(s.drops, 8);
  s = stats.TakeAndReset();
  EXPECT_TRUE(s.durations.empty());
  EXPECT_EQ(s.drops, 0);
}

TEST(BreakerLinkTest, OpensOnFailureCodesOnlyAndPerMethod) {
  std::vector<std::string> alerts;
  // Shared by the breakers of all methods. As 101 is prime, 101 draws in a row hit each of the 101
  // slots once: draw 0 gives 0.5/101, about 0.005, and draw 1 gives 37.5/101, about 0.371. This
  // makes the refusals repeatable without real chance.
  int draw = 0;
  // The link calls this to make a method's breaker, so the test can put in its own source of
  // chance and collect the alerts.
  auto link = std::make_shared<BreakerLink>([&](const std::string& method) {
    breaker::Breaker::Options o;
    // An even spread of draws over [0, 1).
    o.random = [&draw] { return ((draw++ * 37) % 101 + 0.5) / 101; };
    // A FunctionRef does not own what it refers to, so the text is made during the call and stored
    // as a string.
    o.alert = [&](absl::FunctionRef<std::string()> text) { alerts.push_back(text()); };
    return std::make_unique<breaker::Breaker>(method, o);
  });
  Chain chain = Of(link);
  int server = 0;
  int reached = 0;
  auto bind = [&](const std::string& method, common::Error err) {
    return chain.BindUnary({&server, method}, [err, &reached](auto&, auto&) -> UnaryResult {
      ++reached;
      if (err) return {nullptr, err};
      return Ok();
    });
  };
  const common::Error internal = common::Error::Status(StatusCode::INTERNAL, "bad");
  const common::Error unknown = common::Error::New("201 - 查询结果为空");
  // INTERNAL and DEADLINE_EXCEEDED count against a method; NOT_FOUND and a plain error, which maps
  // to UNKNOWN, do not. An open breaker refuses by chance, so a few calls still get through: 92 to
  // 97 of 101 are refused, not all.
  struct Case {
    std::string what;
    std::string method;
    common::Error err;
    int min_refused, max_refused;
  } cases[] = {
      {"INTERNAL", "/t.S/A", internal, 92, 97},
      {"DEADLINE_EXCEEDED", "/t.S/B", common::Error::Status(StatusCode::DEADLINE_EXCEEDED, "d"), 92,
       97},
      {"plain error (UNKNOWN)", "/t.S/C", unknown, 0, 0},
      {"NOT_FOUND", "/t.S/D", common::Error::Status(StatusCode::NOT_FOUND, "n"), 0, 0},
  };
  for (const Case& c : cases) {
    UnaryNext run = bind(c.method, c.err);
    // 100 calls that reached the operation (refused ones are not counted).
    reached = 0;
    while (reached < 100) RunUnary(run, CallCtx(), Req(""));
    int refused = 0;
    // Counted anew for the second phase, so that refused and reached calls must add up to the 101
    // made below.
    reached = 0;
    // 101 calls, as many as the draws have slots, so the share refused comes close to the
    // breaker's probability.
    for (int i = 0; i < 101; ++i) {
      UnaryResult r = RunUnary(run, CallCtx(), Req(""));
      if (r.err.Is(breaker::ErrServiceUnavailable())) {
        ++refused;
        grpc::Status st = ToStatus(r.err, false);
        // A refusal is a plain error and so travels as UNKNOWN, with its text as the message.
        EXPECT_EQ(st.error_code(), StatusCode::UNKNOWN);
        EXPECT_EQ(st.error_message(), "circuit breaker is open");
      }
    }
    EXPECT_GE(refused, c.min_refused) << c.what;
    EXPECT_LE(refused, c.max_refused) << c.what;
    EXPECT_EQ(refused + reached, 101) << c.what << ": a refused call reached the operation";
  }
  // A method that never failed is not affected by the open ones.
  UnaryNext other = bind("/t.S/E", {});
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(RunUnary(other, CallCtx(), Req("")).err);
  ASSERT_FALSE(alerts.empty());
  // The first case is the first to open its breaker, so the first alert names its method.
  EXPECT_NE(alerts[0].find("callee: /t.S/A, breaker is open and requests dropped"),
            std::string::npos)
      << alerts[0];

  // A fault counts as a failure and travels on.
  UnaryNext faulty = chain.BindUnary({&server, "/t.S/F"},
                                     [](auto&, auto&) -> UnaryResult { ThrowingOperation(); });
  // No recovery link is in this chain and nothing changes thread, so the exception comes out of
  // RunUnary. Each of the 60 calls must end as a refusal or as an exception, and more than half as
  // refusals.
  int faults = 0, refused = 0;
  for (int i = 0; i < 60; ++i) {
    try {
      UnaryResult r = RunUnary(faulty, CallCtx(), Req(""));
      refused += r.err.Is(breaker::ErrServiceUnavailable());
    } catch (const common::Panic&) {
      ++faults;
    }
  }
  EXPECT_GT(refused, 30);
  EXPECT_EQ(faults + refused, 60);
}

TEST_F(LinksTest, MetricsCountCodesAndDurations) {
  Chain chain = Of(std::make_shared<MetricsLink>());
  int server = 0;
  // Its own method name again, so that calls made by other tests do not add to these global
  // counts.
  const std::string method = "/t.Metrics/M";
  auto run = [&](UnaryResult r) {
    return RunUnary(chain.BindUnary({&server, method}, [r](auto&, auto&) { return r; }), CallCtx(),
                    Req(""));
  };
  run(Ok());
  run(Ok());
  run({nullptr, common::Error::Status(StatusCode::DEADLINE_EXCEEDED, "d")});
  // An error without a status is counted under 2, UNKNOWN. Failed calls have their duration
  // observed like the others, which makes four.
  run({nullptr, common::Error::New("plain")});
  auto& codes = observability::RpcServerRequestsCode();
  EXPECT_EQ(codes.Value({method, "0"}), 2);
  EXPECT_EQ(codes.Value({method, "4"}), 1);
  EXPECT_EQ(codes.Value({method, "2"}), 1);
  EXPECT_EQ(observability::RpcServerRequestsDuration().Count({method}), 4u);
}

// Through a real server: the peer's address and a late answer dropped.
TEST_F(LinksTest, ThroughTheServer) {
  // Declared, like the latch, before the server, so they are destroyed after it; the operation
  // uses them even after its call was answered.
  std::atomic<int> stored{0};
  std::latch release(1);
  ServiceDesc d;
  d.name = "test.Svc";
  d.methods.push_back(MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      "Do",
      [&](const common::Context&, const HealthCheckRequest& in, HealthCheckResponse*) {
        if (in.service() == "slow") {
          release.wait();
          ++stored;
        }
        return common::Error();
      },
      true));
  RpcServerConf conf;
  // Short enough for the test to wait out. The slow operation cannot finish earlier, as its latch
  // opens only after the client has its answer.
  conf.Timeout = std::chrono::milliseconds(100);
  testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(d); },
                             AssembleChain(conf).value());
  HealthCheckRequest in;
  in.set_service("slow");
  HealthCheckResponse out;
  grpc::Status st = testing::Call(server.channel(), kMethod, in, &out);
  EXPECT_EQ(st.error_code(), StatusCode::DEADLINE_EXCEEDED);
  EXPECT_EQ(st.error_message(), "context deadline exceeded");
  release.count_down();
  // The operation runs on to its end although nobody waits for its answer any more; its side
  // effect still happens.
  EXPECT_TRUE(logging::testing::WaitFor([&] { return stored.load() == 1; }));
  in.set_service("");
  // With another service name the operation returns at once. This call shows that the late answer
  // of the first did no harm to the server.
  EXPECT_TRUE(testing::Call(server.channel(), kMethod, in, &out).ok());
  std::string log = Stdout();
  // The port is chosen at connection time, so only the host and the colon are looked for.
  EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << log;
}

}  // namespace
}  // namespace envelope
