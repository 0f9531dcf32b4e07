/*
 * Checks that a Chain runs its links around a handler in the order they were added, for unary
 * calls and for streams. Fake links and a final handler append lines to a log owned by the test,
 * and comparing that log shows both the order and which parts ran. A unary answer travels back
 * through the done each link wraps, while a stream link returns the error of the rest. Further
 * tests cover answering early: a done passes on one answer, and a next outlives its chain.
 */
#include "service/envelope/chain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "grpc/health/v1/health.pb.h"
#include "service/envelope/testing/run_unary.h"

namespace envelope {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using testing::RunUnary;

// Records its name on the way in and out; optionally answers by itself.
class RecordingLink : public UnaryLink {
 public:
  // log is borrowed and must outlive the link. An empty refuse tests false, so by default the link
  // passes the call on.
  RecordingLink(std::string name, std::vector<std::string>* log, common::Error refuse = {})
      : name_(std::move(name)), log_(log), refuse_(std::move(refuse)) {}
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override {
    log_->push_back(name_ + ">" + info.full_method);
    // Answers through the done it was given, before wrapping it, so a refusing link leaves no "<"
    // line while the links outside it still log theirs.
    if (refuse_) return done({nullptr, refuse_});
    // The wrapped done holds a plain this, so the link must live until the answer arrives. Logging
    // before passing the result on puts inner links' lines ahead of outer ones.
    next(ctx, req, UnaryDone([this, done](UnaryResult r) {
           log_->push_back("<" + name_);
           done(std::move(r));
         }));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  common::Error refuse_;
};

// Innermost handler. TraceHex gives the 16 id bytes as 32 hex digits, so substr(30) keeps the last
// byte: trace_id[15] = 0x2a logs as 2a, and a context without a trace logs 00.
UnaryHandler Final(std::vector<std::string>* log) {
  return [log](const common::Context& ctx, const MessagePtr& req) -> UnaryResult {
    const auto& in = static_cast<const HealthCheckRequest&>(*req);
    log->push_back("final:" + in.service() + ":" + ctx.trace().TraceHex().substr(30));
    auto out = std::make_shared<HealthCheckResponse>();
    out->set_status(HealthCheckResponse::SERVING);
    return {out, {}};
  };
}

TEST(ChainTest, RunsLinksInOrderAroundTheHandler) {
  std::vector<std::string> log;
  Chain chain;
  chain.AddUnary(std::make_shared<RecordingLink>("a", &log));
  chain.AddUnary(std::make_shared<RecordingLink>("b", &log));
  int server = 0;
  UnaryNext run = chain.BindUnary({&server, "/t.S/M"}, Final(&log));
  auto req = std::make_shared<HealthCheckRequest>();
  req->set_service("x");
  UnaryResult r = RunUnary(run, common::Context(), req);
  ASSERT_TRUE(r.response);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(log, (std::vector<std::string>{"a>/t.S/M", "b>/t.S/M", "final:x:00", "<b", "<a"}));
}

TEST(ChainTest, EmptyChainCallsTheHandlerDirectly) {
  std::vector<std::string> log;
  UnaryResult r = RunUnary(Chain().BindUnary({nullptr, "/t.S/M"}, Final(&log)), common::Context(),
                           std::make_shared<HealthCheckRequest>());
  EXPECT_TRUE(r.response);
  EXPECT_EQ(log, (std::vector<std::string>{"final::00"}));
}

TEST(ChainTest, LinkMayAnswerWithoutGoingOn) {
  std::vector<std::string> log;
  Chain chain;
  chain.AddUnary(std::make_shared<RecordingLink>("a", &log));
  chain.AddUnary(std::make_shared<RecordingLink>(
      "refuse", &log, common::Error::Status(grpc::StatusCode::UNAUTHENTICATED, "no")));
  chain.AddUnary(std::make_shared<RecordingLink>("c", &log));
  UnaryResult r = RunUnary(chain.BindUnary({nullptr, "/t.S/M"}, Final(&log)), common::Context(),
                           std::make_shared<HealthCheckRequest>());
  EXPECT_FALSE(r.response);
  EXPECT_EQ(r.err.status_code(), grpc::StatusCode::UNAUTHENTICATED);
  // Neither c nor the handler appears, because refuse does not call next; a still logs the answer,
  // since the done that refuse called is a's wrapper.
  EXPECT_EQ(log, (std::vector<std::string>{"a>/t.S/M", "refuse>/t.S/M", "<a"}));
}

// Copies of a done share one answer: racing callers pass on exactly one.
TEST(ChainTest, DonePassesOnTheFirstAnswerOnly) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> answers{0};
    std::atomic<int> winner{-1};
    UnaryDone done([&](UnaryResult r) {
      ++answers;
      // Racer i sends a text of i characters, so winner ends between 1 and 4. It stays -1 if no
      // answer came through, and the empty answer sent later would set it to 0; the last check
      // rejects both.
      winner = static_cast<int>(r.err.text().size());
    });
    std::vector<std::thread> racers;
    for (int i = 1; i <= 4; ++i) {
      racers.emplace_back([done, i] { done({nullptr, common::Error::New(std::string(i, 'x'))}); });
    }
    for (auto& t : racers) t.join();
    EXPECT_EQ(answers.load(), 1);
    EXPECT_FALSE(done.Claim());  // already answered
    done({nullptr, {}});
    EXPECT_EQ(answers.load(), 1);
    EXPECT_GE(winner.load(), 1);
  }
  UnaryDone claimed([](UnaryResult) { FAIL() << "a claimed call passed an answer on"; });
  // Claim takes the one answer without passing anything on: it is true for the first caller, and
  // calling done afterwards has no effect.
  EXPECT_TRUE(claimed.Claim());
  claimed({nullptr, {}});
}

// Replaces the context and the request, and runs the rest on another thread
// that it leaves behind, as a time-out link does.
class DetachingLink : public UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr&, const UnaryServerInfo&,
                 const UnaryNext& next, UnaryDone done) override {
    common::TraceIds ids;
    ids.trace_id[15] = 0x2a;
    ids.span_id[7] = 1;
    auto other = std::make_shared<HealthCheckRequest>();
    other->set_service("replaced");
    // std::promise cannot be copied; behind a shared_ptr, the lambda that holds it can be, and the
    // promise lives until the late answer is set.
    auto late = std::make_shared<std::promise<UnaryResult>>();
    future = late->get_future();
    // Everything the thread needs is captured by value, because ctx and next are references that
    // may be gone once Intercept has returned.
    worker = std::thread([next, c = ctx.WithTrace(ids), other, late] {
      next(c, other, UnaryDone([late](UnaryResult r) { late->set_value(std::move(r)); }));
    });
    done({nullptr, common::ErrDeadlineExceeded()});
  }
  std::thread worker;
  std::future<UnaryResult> future;
};

TEST(ChainTest, NextOwnsWhatItNeedsAndSeesTheLinksContext) {
  std::vector<std::string> log;
  auto link = std::make_shared<DetachingLink>();
  {
    Chain chain;
    chain.AddUnary(link);
    UnaryNext run = chain.BindUnary({nullptr, "/t.S/M"}, Final(&log));
    UnaryResult r = RunUnary(run, common::Context(), std::make_shared<HealthCheckRequest>());
    EXPECT_TRUE(r.err.Is(common::ErrDeadlineExceeded()));
  }  // the chain and the bound method are gone; the link's thread runs on
  // get() waits for the late answer, which is set after the handler has logged, so reading log
  // below does not race. The join must come before link is destroyed, since destroying a joinable
  // std::thread ends the program.
  UnaryResult late = link->future.get();
  link->worker.join();
  EXPECT_TRUE(late.response);
  EXPECT_EQ(log, (std::vector<std::string>{"final:replaced:2a"}));
}

// A stream whose context is another one's with a trace added.
class TracedStream : public ServerStream {
 public:
  // inner is kept by reference and must outlive this wrapper. The derived context is stored
  // because context() returns a reference.
  TracedStream(ServerStream& inner, const common::TraceIds& ids)
      : inner_(inner), ctx_(inner.context().WithTrace(ids)) {}
  const common::Context& context() const override { return ctx_; }
  common::Error RecvMsg(google::protobuf::Message* m) override { return inner_.RecvMsg(m); }
  common::Error SendMsg(const google::protobuf::Message& m) override { return inner_.SendMsg(m); }

 private:
  ServerStream& inner_;
  common::Context ctx_;
};

class TracingStreamLink : public StreamLink {
 public:
  explicit TracingStreamLink(std::vector<std::string>* log) : log_(log) {}
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override {
    log_->push_back("link>" + info.full_method +
                    (info.server_streaming ? " server-streaming" : ""));
    common::TraceIds ids;
    ids.trace_id[15] = 0x07;
    ids.span_id[7] = 1;
    TracedStream traced(stream, ids);
    // traced lives in this stack frame, so the rest of the stream must be done with it by the time
    // next returns.
    return next(traced);
  }

 private:
  std::vector<std::string>* log_;
};

class NoStream : public ServerStream {
 public:
  const common::Context& context() const override { return ctx_; }
  common::Error RecvMsg(google::protobuf::Message*) override { return ErrStreamEnd(); }
  common::Error SendMsg(const google::protobuf::Message&) override { return {}; }

 private:
  common::Context ctx_;
};

TEST(ChainTest, StreamLinksWrapTheStream) {
  std::vector<std::string> log;
  Chain chain;
  chain.AddStream(std::make_shared<TracingStreamLink>(&log));
  StreamNext run = chain.BindStream(
      {nullptr, "/t.S/Watch", false, true}, [&log](ServerStream& s) -> common::Error {
        log.push_back("handler:" + s.context().trace().TraceHex().substr(30));
        return common::Error::New("done");
      });
  NoStream stream;
  EXPECT_EQ(run(stream).text(), "done");
  // 07 is the byte the link put in trace_id[15], so the handler was given the wrapped stream and
  // not NoStream itself.
  EXPECT_EQ(log, (std::vector<std::string>{"link>/t.S/Watch server-streaming", "handler:07"}));
}

}  // namespace
}  // namespace envelope
