/*
 * Sends raw calls through a real server and checks which ones reach a handler, on which thread,
 * and what status the peer gets. Most tests share a fixture that serves test.Echo, whose methods
 * succeed, fail, throw, block or wait for each other, and that leaves its traces in one Seen
 * object. Handlers write to it from server threads while the test reads it, hence the mutex, the
 * atomic counter and the promises. Links that count or note calls are put in the chain where a
 * test must tell a refusal before the chain from one inside it. The thread tests build their own
 * servers, as they vary what may block.
 */
#include "service/envelope/router.h"

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/err/panic.h"
#include "grpc/health/v1/health.pb.h"
#include "service/envelope/testing/test_server.h"

namespace envelope {
namespace {

using grpc::StatusCode;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

// What the test service saw of its last call.
struct Seen {
  // Guards ctx and gathered, and is the mutex that cv waits with.
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> calls{0};
  common::Context ctx;
  int gathered = 0;
  // A promise can be set only once, so a test may make at most one call to Block for each Seen.
  std::promise<void> blocked_start;
  std::promise<common::Error> blocked_end;
};

// Builds the method by hand instead of with MakeUnaryMethod, so that fn controls both halves of
// the result and can return a response together with an error, or neither.
UnaryMethod Raw(std::string name,
                std::function<UnaryResult(const common::Context&, const HealthCheckRequest&)> fn,
                Seen* seen) {
  return UnaryMethod{std::move(name), [] { return std::make_shared<HealthCheckRequest>(); },
                     [fn, seen](const common::Context& ctx, const MessagePtr& req) {
                       // Counted before fn runs, so calls that fail or throw are included.
                       ++seen->calls;
                       return fn(ctx, static_cast<const HealthCheckRequest&>(*req));
                     }};
}

std::shared_ptr<HealthCheckResponse> Serving() {
  auto out = std::make_shared<HealthCheckResponse>();
  out->set_status(HealthCheckResponse::SERVING);
  return out;
}

// "test.Echo": a service whose methods show what the router does with each outcome.
ServiceDesc EchoService(Seen* seen) {
  ServiceDesc d;
  d.name = "test.Echo";
  d.impl = seen;
  d.methods.push_back(Raw(
      "Echo",
      [seen](const common::Context& ctx, const HealthCheckRequest&) -> UnaryResult {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->ctx = ctx;
        return {Serving(), {}};
      },
      seen));
  d.methods.push_back(Raw(
      "Fail",
      [](const common::Context&, const HealthCheckRequest& in) -> UnaryResult {
        if (in.service() == "status")
          return {nullptr, common::Error::Status(StatusCode::NOT_FOUND, "nf")};
        // A response and an error together: the error must win and the response must not be sent.
        if (in.service() == "both") return {Serving(), common::Error::New("201 - 查询结果为空")};
        if (in.service() == "nil") return {nullptr, {}};
        if (in.service() == "bad-utf8") {
          // The request type serves as a response here because it has a string field to hold the
          // bad text; HealthCheckResponse carries just an enum.
          auto out = std::make_shared<grpc::health::v1::HealthCheckRequest>();
          out->set_service("\xff");
          return {out, {}};
        }
        return {nullptr, common::Error::New("boom")};
      },
      seen));
  d.methods.push_back(Raw(
      "Panic",
      [](const common::Context&, const HealthCheckRequest& in) -> UnaryResult {
        // An int is no exception class and has no message, so this reaches the catch-all case.
        if (in.service() == "int") throw 7;
        throw common::Panic("boom");
      },
      seen));
  d.methods.push_back(Raw(
      "Block",
      [seen](const common::Context& ctx, const HealthCheckRequest&) -> UnaryResult {
        seen->blocked_start.set_value();
        // Waits for the context to end, by deadline or cancellation. The ten seconds bound the
        // wait, so a context that never ends fails the test rather than blocking it for good.
        common::Error err = ctx.WaitDone(common::Context::Clock::now() + 10s);
        seen->blocked_end.set_value(err);
        return {nullptr, err ? err : common::Error::New("the call went on")};
      },
      seen));
  d.methods.push_back(Raw(
      "Gather",
      [seen](const common::Context&, const HealthCheckRequest& in) -> UnaryResult {
        std::unique_lock<std::mutex> lock(seen->mu);
        // The count is never reset, so one Seen serves one round of calls.
        ++seen->gathered;
        seen->cv.notify_all();
        int want = std::stoi(in.service());
        // The wait releases the mutex, which lets the other handlers come in and raise the count.
        // If the server ran fewer than the wanted number at once, none could finish and the wait
        // would time out.
        bool all = seen->cv.wait_for(lock, 10s, [&] { return seen->gathered >= want; });
        if (!all) return {nullptr, common::Error::New("not all calls ran at once")};
        return {Serving(), {}};
      },
      seen));
  return d;
}

std::string Request(const std::string& service) {
  HealthCheckRequest r;
  r.set_service(service);
  return r.SerializeAsString();
}

class RouterTest : public ::testing::Test {
 protected:
  // Must come before Call, which uses server_ unchecked. A chain is moved in, so a test that needs
  // its links later keeps its own shared pointers.
  void Start(Chain chain = {}) {
    server_ = std::make_unique<testing::TestServer>(
        [this](ServiceRegistrar& r) { r.RegisterService(EchoService(&seen_)); }, std::move(chain));
  }
  testing::RawReply Call(const std::string& path, const std::string& payload,
                         std::chrono::milliseconds timeout = 10s, const testing::Headers& h = {}) {
    return testing::CallRaw(server_->channel(), path, payload, timeout, h);
  }

  // Declared before server_ and so destroyed after it: the handlers hold a pointer to this object
  // while the server lives.
  Seen seen_;
  std::unique_ptr<testing::TestServer> server_;
};

TEST_F(RouterTest, RefusesPathsThatNameNoMethod) {
  Start();
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/test.Echo/Nope", "unknown method Nope for service test.Echo"},
      {"/nope.Svc/Echo", "unknown service nope.Svc"},
      {"/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
       "unknown service grpc.reflection.v1alpha.ServerReflection"},
      {"/a/b/c", "unknown service a/b"},
      {"/test.Echo", "malformed method name: \"/test.Echo\""},
  };
  for (const Case& c : cases) {
    testing::RawReply r = Call(c.path, Request(""));
    EXPECT_EQ(r.status.error_code(), StatusCode::UNIMPLEMENTED) << c.path;
    EXPECT_EQ(r.status.error_message(), c.message) << c.path;
  }
  // None of the refused paths may fall through to a handler.
  EXPECT_EQ(seen_.calls, 0);
}

// Counts the calls that reach the chain.
class CountingLink : public UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo&,
                 const UnaryNext& next, UnaryDone done) override {
    ++count;
    next(ctx, req, std::move(done));
  }
  std::atomic<int> count{0};
};

TEST_F(RouterTest, RefusesUndecodableRequestsBeforeTheChain) {
  auto link = std::make_shared<CountingLink>();
  Chain chain;
  chain.AddUnary(link);
  Start(std::move(chain));
  // Field 1 announces five bytes but two follow. The literal is split because "\x05ab" would be
  // read as one long hex escape.
  testing::RawReply r = Call("/test.Echo/Echo", std::string("\x0a\x05"
                                                            "ab",
                                                            4));
  EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(r.status.error_message(),
            "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
  // The length is right this time, but 0xc3 opens a two-byte UTF-8 sequence and 0x28 cannot
  // continue it.
  r = Call("/test.Echo/Echo", std::string("\x0a\x02\xc3\x28", 4));
  EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(r.status.error_message(),
            "grpc: error unmarshalling request: string field contains invalid UTF-8");
  // Zero on the link, not just on the handler, shows that decoding comes before the chain.
  EXPECT_EQ(link->count, 0);
  EXPECT_EQ(seen_.calls, 0);

  // An empty payload and unknown fields are fine.
  EXPECT_TRUE(Call("/test.Echo/Echo", "").status.ok());
  // Field 99 holds the number 1 and field 9 the single byte 0xff. Neither is in the message, so
  // the byte is not checked as UTF-8 even though it would be invalid as text.
  EXPECT_TRUE(Call("/test.Echo/Echo", std::string("\x98\x06\x01\x4a\x01\xff", 6)).status.ok());
  EXPECT_EQ(link->count, 2);
}

TEST_F(RouterTest, ACallWithoutARequestIsRefused) {
  Start();
  // The client closes its side without sending a message.
  grpc::GenericStub stub(server_->shared_channel());
  // The asynchronous API is needed to close the sending side without a message. Each step waits
  // for its completion before the next starts, so one operation is pending at a time and the tags
  // need no comparing.
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  auto call = stub.PrepareCall(&ctx, "/test.Echo/Echo", &cq);
  grpc::Status status;
  void* tag;
  bool ok;
  call->StartCall(reinterpret_cast<void*>(1));
  ASSERT_TRUE(cq.Next(&tag, &ok));
  call->WritesDone(reinterpret_cast<void*>(2));
  ASSERT_TRUE(cq.Next(&tag, &ok));
  call->Finish(&status, reinterpret_cast<void*>(3));
  ASSERT_TRUE(cq.Next(&tag, &ok));
  EXPECT_EQ(status.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "grpc: error unmarshalling request: unexpected EOF");
  EXPECT_EQ(seen_.calls, 0);
  // A completion queue must be shut down and drained before it is destroyed; Next returns false
  // once it is empty.
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }
}

TEST_F(RouterTest, AcceptsFourMebibytesAndNotOneByteMore) {
  Start();
  // Tag (1 byte) + length (4 bytes) + text: exactly 4194304 bytes.
  std::string edge = Request(std::string(4194304 - 5, 'a'));
  ASSERT_EQ(edge.size(), 4194304u);
  EXPECT_TRUE(Call("/test.Echo/Echo", edge).status.ok());

  // One more character makes 1 + 4 + 4194300 = 4194305 bytes, the first size over the limit.
  testing::RawReply r = Call("/test.Echo/Echo", Request(std::string(4194304 - 4, 'a')));
  EXPECT_EQ(r.status.error_code(), StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(r.status.error_message(),
            "grpc: received message larger than max (4194305 vs. 4194304)");

  // Far above the limit: refused by the transport, with the same code.
  r = Call("/test.Echo/Echo", Request(std::string(40 << 20, 'a')));
  EXPECT_EQ(r.status.error_code(), StatusCode::RESOURCE_EXHAUSTED);
  // The one call counted is the message of exactly the limit; both larger ones stopped short of
  // the handler.
  EXPECT_EQ(seen_.calls, 1);
}

TEST_F(RouterTest, OutcomesReachThePeerByTheTable) {
  Start();
  struct Case {
    std::string in;
    StatusCode code;
    std::string message;
  } cases[] = {
      {"plain", StatusCode::UNKNOWN, "boom"},
      {"status", StatusCode::NOT_FOUND, "nf"},
      {"both", StatusCode::UNKNOWN, "201 - 查询结果为空"},
      {"nil", StatusCode::INTERNAL, "grpc: error while marshaling: proto: Marshal called with nil"},
      {"bad-utf8", StatusCode::INTERNAL,
       "grpc: error while marshaling: string field contains invalid UTF-8"},
  };
  for (const Case& c : cases) {
    testing::RawReply r = Call("/test.Echo/Fail", Request(c.in));
    EXPECT_EQ(r.status.error_code(), c.code) << c.in;
    EXPECT_EQ(r.status.error_message(), c.message) << c.in;
    // The body stays empty even for "both", where the handler did return a response.
    EXPECT_EQ(r.body, "") << c.in;
  }
}

TEST_F(RouterTest, ExceptionsEndTheCallNotTheServer) {
  Start();
  testing::RawReply r = Call("/test.Echo/Panic", Request(""));
  EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(r.status.error_message(), "panic: boom");
  r = Call("/test.Echo/Panic", Request("int"));
  EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL);
  EXPECT_EQ(r.status.error_message(), "panic: unknown exception");
  // The same server must still answer after both exceptions.
  EXPECT_TRUE(Call("/test.Echo/Echo", Request("")).status.ok());
}

TEST_F(RouterTest, ContextCarriesMethodPeerMetadataAndDeadline) {
  Start();
  // Taken before the call so that it gives a lower bound for the deadline the handler saw; the
  // upper bound below uses the time after the reply.
  auto before = common::Context::Clock::now();
  testing::RawReply r = Call("/test.Echo/Echo", Request(""), 3s, {{"app", "console"}});
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  HealthCheckResponse out;
  ASSERT_TRUE(out.ParseFromString(r.body));
  EXPECT_EQ(out.status(), HealthCheckResponse::SERVING);

  // The context was stored by a handler thread, so it is read under the same mutex.
  std::lock_guard<std::mutex> lock(seen_.mu);
  const common::CallInfo& info = seen_.ctx.info();
  EXPECT_EQ(info.method, "/test.Echo/Echo");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // port after it varies.
  EXPECT_EQ(info.peer.rfind("127.0.0.1:", 0), 0u) << info.peer;
  auto app = info.metadata.find("app");
  ASSERT_NE(app, info.metadata.end());
  EXPECT_EQ(app->second, "console");
  ASSERT_TRUE(seen_.ctx.has_deadline());
  // The time-out is 3 s, so asking for more than 2 s leaves a second of slack for what the wire
  // format and the transfer take off.
  EXPECT_GT(seen_.ctx.deadline(), before + 2s);
  // The wire carries a time-out of a few seconds in steps of 10 ms, rounded up.
  EXPECT_LE(seen_.ctx.deadline(), common::Context::Clock::now() + 3s + 10ms);
  // No link in this chain sets trace ids, and the router adds none by itself.
  EXPECT_FALSE(seen_.ctx.trace().valid());
}

TEST_F(RouterTest, ClientDeadlineReachesTheHandler) {
  Start();
  std::future<common::Error> end = seen_.blocked_end.get_future();
  testing::RawReply r = Call("/test.Echo/Block", Request(""), 300ms);
  EXPECT_EQ(r.status.error_code(), StatusCode::DEADLINE_EXCEEDED);
  // The client gives up at its own deadline and may return before the handler has noticed, so the
  // handler's end is waited for separately.
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(end.get().Is(common::ErrDeadlineExceeded()));
}

TEST_F(RouterTest, ClientCancellationReachesTheHandler) {
  Start();
  std::future<common::Error> end = seen_.blocked_end.get_future();
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 20s);
  // The call blocks until it ends, so it runs on another thread while this one cancels it through
  // the shared client context.
  auto reply = std::async(std::launch::async, [&] {
    return testing::CallRaw(server_->channel(), "/test.Echo/Block", Request(""), &ctx);
  });
  // Cancelling before the handler has started could end the call without it ever running, and
  // blocked_end would then stay unset.
  seen_.blocked_start.get_future().wait();
  ctx.TryCancel();
  EXPECT_EQ(reply.get().status.error_code(), StatusCode::CANCELLED);
  ASSERT_EQ(end.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(end.get().Is(common::ErrCanceled()));
}

TEST_F(RouterTest, BlockingHandlersRunSideBySide) {
  Start();
  // Each call asks for 16 arrivals, so none can succeed unless all 16 handlers are inside Gather
  // at the same time.
  constexpr int kCalls = 16;
  std::vector<std::future<testing::RawReply>> replies;
  for (int i = 0; i < kCalls; ++i) {
    replies.push_back(std::async(std::launch::async, [this] {
      return Call("/test.Echo/Gather", Request(std::to_string(kCalls)));
    }));
  }
  for (auto& f : replies) {
    testing::RawReply r = f.get();
    EXPECT_TRUE(r.status.ok()) << r.status.error_message();
  }
}

// Notes every method it sees and answers by itself when asked to.
class NotingLink : public UnaryLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override {
    {
      // The lock covers just the two lists and is released before next, so the rest of the chain
      // does not run under it.
      std::lock_guard<std::mutex> lock(mu);
      methods.push_back(info.full_method);
      servers.push_back(info.server);
    }
    if (ctx.info().metadata.count("deny")) {
      // Calling done without next ends the call here, and the links and the handler further on
      // never see it.
      return done({nullptr, common::Error::Status(StatusCode::PERMISSION_DENIED, "denied")});
    }
    common::TraceIds ids;
    // One set byte is enough to recognise the ids later: 0xab shows up as "ab" at the start of the
    // hex form.
    ids.trace_id[0] = 0xab;
    ids.span_id[0] = 0xcd;
    // Later links and the handler get the derived context, not the one this link was given.
    next(ctx.WithTrace(ids), req, std::move(done));
  }
  std::mutex mu;
  std::vector<std::string> methods;
  std::vector<const void*> servers;
};

class NotingStreamLink : public StreamLink {
 public:
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      methods.push_back(info.full_method);
    }
    return next(stream);
  }
  std::mutex mu;
  std::vector<std::string> methods;
};

TEST_F(RouterTest, EveryServicePassesThroughTheChain) {
  auto unary = std::make_shared<NotingLink>();
  auto stream = std::make_shared<NotingStreamLink>();
  Chain chain;
  chain.AddUnary(unary);
  chain.AddStream(stream);
  Start(std::move(chain));

  EXPECT_TRUE(Call("/test.Echo/Echo", Request("")).status.ok());
  {
    // The scope drops the lock before the next calls, since the Echo handler takes the same mutex.
    std::lock_guard<std::mutex> lock(seen_.mu);
    EXPECT_EQ(seen_.ctx.trace().TraceHex().substr(0, 2), "ab");
  }
  testing::RawReply denied = Call("/test.Echo/Echo", Request(""), 10s, {{"deny", "1"}});
  EXPECT_EQ(denied.status.error_code(), StatusCode::PERMISSION_DENIED);
  // Still one after two calls: the denied one was answered by the link.
  EXPECT_EQ(seen_.calls, 1);

  EXPECT_TRUE(Call("/grpc.health.v1.Health/Check", Request("")).status.ok());
  // Watch is a stream: it passes the stream links.
  Call("/grpc.health.v1.Health/Watch", Request(""), 300ms);

  std::lock_guard<std::mutex> lock(unary->mu);
  // The denied call is listed too, because the link notes the method before it looks for "deny".
  EXPECT_EQ(unary->methods, (std::vector<std::string>{"/test.Echo/Echo", "/test.Echo/Echo",
                                                      "/grpc.health.v1.Health/Check"}));
  // EchoService sets its impl to the Seen object, and that same pointer must arrive in the call
  // info.
  EXPECT_EQ(unary->servers[0], &seen_);
  std::lock_guard<std::mutex> slock(stream->mu);
  EXPECT_EQ(stream->methods, (std::vector<std::string>{"/grpc.health.v1.Health/Watch"}));
}

// Notes the thread it runs on; says whether it may block as told.
class ThreadNotingLink : public UnaryLink {
 public:
  explicit ThreadNotingLink(bool may_block) : may_block_(may_block) {}
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo&,
                 const UnaryNext& next, UnaryDone done) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.push_back(testing::ThreadName());
    }
    next(ctx, req, std::move(done));
  }
  // The answer is fixed per object, which lets the table below mix quick and blocking links in one
  // chain.
  bool MayBlock() const override { return may_block_; }
  std::mutex mu;
  std::vector<std::string> threads;

 private:
  bool may_block_;
};

// The rule under test: a call goes to the worker pool as soon as the method or any one link may
// block, and stays on the library's thread otherwise. Worker threads are recognised by the name
// "rpc-unary".
TEST(RouterThreadTest, OnlyCallsThatCannotBlockStayOnTheLibraryThread) {
  struct Case {
    std::string what;
    bool method_may_block;
    std::vector<bool> links_may_block;
    bool on_pool;
  } cases[] = {
      {"quick method, no links", false, {}, false},
      {"quick method, quick links", false, {false, false}, false},
      {"quick method, one link that may block", false, {false, true}, true},
      {"method that may block, no links", true, {}, true},
      {"method that may block, quick link", true, {false}, true},
  };
  for (const Case& c : cases) {
    // Declared ahead of the server, and so destroyed after it, because the handler captures both
    // by reference.
    std::mutex mu;
    std::string handler_thread;
    ServiceDesc d;
    d.name = "test.Where";
    UnaryMethod where = MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
        "Where",
        [&](const common::Context&, const HealthCheckRequest& in, HealthCheckResponse*) {
          std::lock_guard<std::mutex> lock(mu);
          handler_thread = testing::ThreadName();
          if (in.service() == "panic") throw common::Panic("boom");
          return common::Error();
        },
        c.method_may_block);
    d.methods.push_back(std::move(where));
    Chain chain;
    std::vector<std::shared_ptr<ThreadNotingLink>> links;
    for (bool may_block : c.links_may_block) {
      // The chain and this list share each link, so the notes stay readable after the chain has
      // been moved into the server.
      links.push_back(std::make_shared<ThreadNotingLink>(may_block));
      chain.AddUnary(links.back());
    }
    testing::TestServer server([&](ServiceRegistrar& r) { r.RegisterService(d); },
                               std::move(chain));

    testing::RawReply r = testing::CallRaw(server.channel(), "/test.Where/Where", Request(""));
    ASSERT_TRUE(r.status.ok()) << c.what << ": " << r.status.error_message();
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(handler_thread == "rpc-unary", c.on_pool) << c.what << ": " << handler_thread;
    }
    for (const auto& link : links) {
      std::lock_guard<std::mutex> lock(link->mu);
      // Holds just here, after the first call; the calls below pass through the same links and add
      // more entries.
      ASSERT_EQ(link->threads.size(), 1u) << c.what;
      EXPECT_EQ(link->threads[0] == "rpc-unary", c.on_pool) << c.what;
    }
    // Wherever it runs, an exception ends the call, not the server.
    r = testing::CallRaw(server.channel(), "/test.Where/Where", Request("panic"));
    EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL) << c.what;
    EXPECT_EQ(r.status.error_message(), "panic: boom") << c.what;
    // A normal call after the exception shows that the thread it was thrown on, pool or library,
    // left the server able to answer.
    EXPECT_TRUE(testing::CallRaw(server.channel(), "/test.Where/Where", Request("")).status.ok())
        << c.what;
  }
}

TEST(RouterThreadTest, HealthCheckStaysOnTheLibraryThread) {
  // The link must declare itself quick, or it would send the call to the pool whatever the health
  // method says.
  auto link = std::make_shared<ThreadNotingLink>(false);
  Chain chain;
  chain.AddUnary(link);
  // No services are registered by the test; the health service comes with the test server.
  testing::TestServer server(nullptr, std::move(chain));
  ASSERT_TRUE(
      testing::CallRaw(server.channel(), "/grpc.health.v1.Health/Check", Request("")).status.ok());
  std::lock_guard<std::mutex> lock(link->mu);
  ASSERT_EQ(link->threads.size(), 1u);
  EXPECT_NE(link->threads[0], "rpc-unary");
}

}  // namespace
}  // namespace envelope
