/*
 * Tests the token check against a shared Redis, a Redis process that is killed, a scripted peer
 * that stops answering, and ports that stay silent or refuse. Most checks go through the helper
 * Check, which turns the link's error into an Outcome of code and text, and ExpectOutcome compares
 * that with the expected answer. The fixture gives its tests a hash of their own and a clock moved
 * by hand; the Redis-down tests bring their own server and run in real time.
 */
#include "service/envelope/links/auth_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "service/observability/fake_clock.h"
#include "service/redis/testing/resp_peer.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"
#include "tests/support/silent_port.h"

namespace envelope {
namespace {

using grpc::StatusCode;

// The context carries a deadline five seconds away, so a lookup made with it has a limit of its
// own besides the client's time-outs.
common::Context CallWith(common::Metadata md) {
  auto info = std::make_shared<common::CallInfo>();
  info->method = "/action.Action/Ping";
  info->metadata = std::move(md);
  return common::Context::ForCall(info, common::Context::Clock::now() + std::chrono::seconds(5));
}

std::unique_ptr<redis::Client> Connect(const std::string& addr) {
  redis::Options o;
  o.Host = addr;
  common::Result<std::unique_ptr<redis::Client>> c = redis::NewClient(o);
  EXPECT_TRUE(c.ok()) << c.error().text();
  return std::move(*c);
}

// Runs a command that must succeed.
void Redis(redis::Client& c, const std::vector<std::string>& args) {
  // ASSERT returns from this helper alone; the calling test goes on after a failed command.
  common::Result<redis::Reply> r = c.Do(common::Context(), args);
  ASSERT_TRUE(r.ok()) << r.error().text();
}

// The process id keeps test runs on one server apart, the counter the tests within a run: process
// 42 gets "action:test:tokens:42:1" first, then the same ending in 2.
std::string UniqueKey() {
  static int n = 0;
  return "action:test:tokens:" + std::to_string(getpid()) + ":" + std::to_string(++n);
}

// The answer of a check as plain values; a call let through is OK with an empty text.
struct Outcome {
  bool ok;
  StatusCode code;
  std::string text;
};

Outcome Check(AuthLink& link, common::Metadata md) {
  common::Error err = link.Check(CallWith(std::move(md)));
  if (!err) return {true, StatusCode::OK, ""};
  // EXPECT, since ASSERT works only in functions returning void. An error that is no status is
  // recorded as a failure here and comes back as UNKNOWN.
  EXPECT_TRUE(err.is_status()) << err.text();
  return {false, err.status_code().value_or(StatusCode::UNKNOWN), err.text()};
}

void ExpectOutcome(const Outcome& got, StatusCode code, const std::string& text) {
  // The text is printed with a wrong code, to show which error came instead.
  EXPECT_EQ(got.code, code) << got.text;
  EXPECT_EQ(got.text, text);
}

// Holds one hash with the apps a1 and a2. client_ prepares and changes that data, while each link
// gets a connection of its own, so the tests can alter Redis behind a link's back.
class AuthLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER_ENV(addr, "ACTION_TEST_REDIS_ADDR");
    addr_ = addr;
    client_ = Connect(addr_);
    key_ = UniqueKey();
    Redis(*client_, {"HSET", key_, "a1", "s3cret", "a2", "other"});
  }
  void TearDown() override {
    // TearDown also runs when SetUp ended early, and client_ may then still be empty.
    if (client_) Redis(*client_, {"DEL", key_});
  }

  // A new link has an empty cache, so its first check of an app must ask Redis.
  std::shared_ptr<AuthLink> Link(bool strict) {
    AuthLink::Options o;
    o.client = Connect(addr_);
    o.key = key_;
    o.strict = strict;
    o.clock = fake_.clock();
    return std::make_shared<AuthLink>(o);
  }

  std::string addr_;
  std::string key_;
  std::unique_ptr<redis::Client> client_;
  // Tests add to its `mono` to let cached tokens grow old without waiting.
  observability::FakeClock fake_;
};

// The wrong token "s3cre" is the right one without its last letter: a prefix must not pass.
// "s3cret" is valid for a1, so sending it as a2 shows that the token is tied to its app.
TEST_F(AuthLinkTest, MetadataAndLookupCases) {
  struct Case {
    const char* name;
    common::Metadata md;
    bool strict;
    StatusCode code;
    std::string text;
  } cases[] = {
      {"no metadata", {}, true, StatusCode::UNAUTHENTICATED, "app/token required"},
      {"app only", {{"app", "a1"}}, true, StatusCode::UNAUTHENTICATED, "app/token required"},
      {"token only",
       {{"token", "s3cret"}},
       false,
       StatusCode::UNAUTHENTICATED,
       "app/token required"},
      {"empty app",
       {{"app", ""}, {"token", "s3cret"}},
       true,
       StatusCode::UNAUTHENTICATED,
       "app/token required"},
      {"empty token",
       {{"app", "a1"}, {"token", ""}},
       true,
       StatusCode::UNAUTHENTICATED,
       "app/token required"},
      {"right token", {{"app", "a1"}, {"token", "s3cret"}}, true, StatusCode::OK, ""},
      {"first values count",
       {{"app", "a1"}, {"app", "a2"}, {"token", "s3cret"}, {"token", "other"}},
       true,
       StatusCode::OK,
       ""},
      {"wrong token",
       {{"app", "a1"}, {"token", "s3cre"}},
       true,
       StatusCode::UNAUTHENTICATED,
       "access denied"},
      {"another app's token",
       {{"app", "a2"}, {"token", "s3cret"}},
       false,
       StatusCode::UNAUTHENTICATED,
       "access denied"},
      {"no field, strict",
       {{"app", "ghost"}, {"token", "x"}},
       true,
       StatusCode::INTERNAL,
       "redis: nil"},
      {"no field, lenient",
       {{"app", "ghost"}, {"token", "x"}},
       false,
       StatusCode::UNAUTHENTICATED,
       "access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A link per case, so that a token found in one case cannot answer from the cache in a later
    // one.
    ExpectOutcome(Check(*Link(c.strict), c.md), c.code, c.text);
  }

  // Redis answering with an error: the key holds a text, not a hash.
  Redis(*client_, {"SET", key_, "plain"});
  // SET has replaced the hash under the same key, and the new link has nothing cached, so its
  // lookup meets the wrong type. The strict link passes the server's text on; the lenient one
  // below hides it.
  ExpectOutcome(Check(*Link(true), {{"app", "a1"}, {"token", "s3cret"}}), StatusCode::INTERNAL,
                "WRONGTYPE Operation against a key holding the wrong kind of value");
  ExpectOutcome(Check(*Link(false), {{"app", "a1"}, {"token", "s3cret"}}),
                StatusCode::UNAUTHENTICATED, "access denied");
}

TEST_F(AuthLinkTest, KeepsFoundTokensFiveMinutesAndAsksAgainAfterFailures) {
  std::shared_ptr<AuthLink> link = Link(true);
  common::Metadata a1 = {{"app", "a1"}, {"token", "s3cret"}};
  common::Metadata a3 = {{"app", "a3"}, {"token", "new"}};
  // Caches a1 at the fake clock's present time; a3 has no field yet, so its check leaves nothing
  // behind.
  ASSERT_TRUE(Check(*link, a1).ok);
  ExpectOutcome(Check(*link, a3), StatusCode::INTERNAL, "redis: nil");

  // From here on Redis and the cache disagree: a1 is known only to the cache, a3 only to Redis.
  Redis(*client_, {"HDEL", key_, "a1"});
  Redis(*client_, {"HSET", key_, "a3", "new"});
  EXPECT_TRUE(Check(*link, a1).ok);  // still cached
  EXPECT_TRUE(Check(*link, a3).ok);  // the failure was not cached
  // A cached token is still compared. The answer also shows that Redis was not asked, as the
  // deleted field would have given INTERNAL.
  ExpectOutcome(Check(*link, {{"app", "a1"}, {"token", "bad"}}), StatusCode::UNAUTHENTICATED,
                "access denied");

  // An entry exactly five minutes old no longer counts, so a1 is looked up again and its missing
  // field shows.
  fake_.mono += std::chrono::minutes(5);
  ExpectOutcome(Check(*link, a1), StatusCode::INTERNAL, "redis: nil");
}

// A Redis of the test's own, killed while the link is in use.
TEST(AuthLinkRedisDownTest, StrictAndLenientWhenRedisDies) {
  REQUIRE_SERVER_ENV(shared, "ACTION_TEST_REDIS_ADDR");
  // The test kills its server, so it runs one on a port of its own and leaves the shared one
  // alone.
  int port = testsupport::FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  auto redis = std::make_unique<testsupport::Process>(
      std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--save", "", "--appendonly", "no"});
  std::unique_ptr<redis::Client> admin;
  // The new server needs a moment before it listens: up to 100 tries with 50 ms after each failed
  // one, so about five seconds or more before giving up.
  for (int i = 0; i < 100; ++i) {
    admin = Connect(addr);
    if (admin->Ping(std::chrono::seconds(1)).ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(admin->Ping(std::chrono::seconds(1)).ok());
  Redis(*admin, {"HSET", "tokens", "a1", "t1", "a2", "t2"});

  // Each link made here has its own client and cache, and the default clock.
  auto make = [&](bool strict) {
    AuthLink::Options o;
    o.client = Connect(addr);
    o.key = "tokens";
    o.strict = strict;
    return std::make_shared<AuthLink>(o);
  };
  std::shared_ptr<AuthLink> strict = make(true), lenient = make(false);
  // Only a1 is cached in the two links. a2 is left out on purpose: its check after the kill has to
  // reach for Redis.
  ASSERT_TRUE(Check(*strict, {{"app", "a1"}, {"token", "t1"}}).ok);
  ASSERT_TRUE(Check(*lenient, {{"app", "a1"}, {"token", "t1"}}).ok);

  redis->Signal(SIGKILL);
  // Once the process has ended its port is closed, so the next lookup is refused instead of racing
  // the kill.
  redis->Wait(std::chrono::seconds(5));

  Outcome down = Check(*strict, {{"app", "a2"}, {"token", "t2"}});
  EXPECT_EQ(down.code, StatusCode::INTERNAL);
  EXPECT_EQ(down.text, "dial tcp " + addr + ": connect: connection refused");
  ExpectOutcome(Check(*lenient, {{"app", "a2"}, {"token", "t2"}}), StatusCode::UNAUTHENTICATED,
                "access denied");
  // Tokens found before stay usable.
  EXPECT_TRUE(Check(*strict, {{"app", "a1"}, {"token", "t1"}}).ok);
}

// Redis stops answering while unknown apps keep calling: at most
// `max_lookups` lookups wait on it, a further one is refused at once, and an
// app whose token is cached is served without waiting.
TEST(AuthLinkRedisDownTest, LookupsPastTheBulkheadAreRefusedAtOnce) {
  // The last argument of the lookup is the app. Only "cached" gets a token; a lookup of another
  // app is left to run into its time-out.
  redis::testing::RespPeer redis([](const std::vector<std::string>& cmd) {
    if (cmd.back() == "cached") return redis::testing::Answer{redis::testing::Bulk("tok")};
    return redis::testing::Answer{"", 0, true};
  });
  redis::Options ro;
  ro.Host = redis.addr();
  // Long enough for the two held lookups to be still waiting while the later calls are checked,
  // and below the five seconds of the call's own deadline.
  ro.CommandTimeout = std::chrono::milliseconds(1500);
  AuthLink::Options o;
  o.client = std::move(redis::NewClient(ro).value());
  o.key = "tokens";
  o.strict = true;
  o.max_lookups = 2;
  AuthLink link(o);
  const common::Metadata cached = {{"app", "cached"}, {"token", "tok"}};
  // Fills the cache while the peer answers; this lookup is the first of the three commands counted
  // below.
  ASSERT_TRUE(Check(link, cached).ok);

  std::vector<Outcome> held(2);
  std::vector<std::thread> lookups;
  for (size_t i = 0; i < held.size(); ++i) {
    lookups.emplace_back([&, i] {
      // Each thread writes its own element and the vector keeps its size, so no lock is needed
      // before the joins.
      held[i] = Check(link, {{"app", "unknown-" + std::to_string(i)}, {"token", "x"}});
    });
  }
  // Waits up to about two seconds. Three commands mean that the cached app's lookup and both held
  // ones have reached the peer, so both places are taken.
  for (int i = 0; i < 200 && redis.commands() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(redis.commands(), 3);
  auto start = std::chrono::steady_clock::now();
  ExpectOutcome(Check(link, {{"app", "unknown-late"}, {"token", "x"}}), StatusCode::UNAVAILABLE,
                "token check busy: 2 redis lookups already under way");
  EXPECT_TRUE(Check(link, cached).ok);
  // Spans the refusal and the cached answer: had either waited on Redis, it would have taken up to
  // the 1500 ms time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  for (std::thread& t : lookups) t.join();
  for (const Outcome& h : held) {
    EXPECT_EQ(h.code, StatusCode::INTERNAL);
    EXPECT_EQ(h.text, "read tcp " + redis.addr() + ": i/o timeout");
  }
  // The places are free again.
  ExpectOutcome(Check(link, {{"app", "unknown-after"}, {"token", "x"}}), StatusCode::INTERNAL,
                "read tcp " + redis.addr() + ": i/o timeout");
}

TEST(AuthLinkStartTest, PingsAtStartUnlessNonBlock) {
  // The dial succeeds but no answer comes, so the ping ends in a read time-out after the 200 ms
  // set below.
  testsupport::SilentPort silent;
  AuthRedisConf redis;
  redis.Host = silent.addr();
  redis.Type = "node";
  redis.Key = "tokens";
  redis.NonBlock = false;
  redis.PingTimeout = std::chrono::milliseconds(200);
  // `redis` is captured by reference, so each start sees the settings as last changed.
  auto start = [&redis] { return AuthLink::New(redis, false, kMaxTokenLookups); };
  common::Result<std::shared_ptr<AuthLink>> link = start();
  EXPECT_EQ(link.error().text(), "redis connect error, addr: " + silent.addr() + ": read tcp " +
                                     silent.addr() + ": i/o timeout");

  // With no listener on the port the dial itself fails, which gives another text than the silent
  // port.
  int closed = testsupport::FreePort();
  redis.Host = "127.0.0.1:" + std::to_string(closed);
  link = start();
  EXPECT_EQ(link.error().text(), "redis connect error, addr: " + redis.Host + ": dial tcp " +
                                     redis.Host + ": connect: connection refused");

  // Host still names the closed port, so leaving out the ping is all that makes this start
  // succeed.
  redis.NonBlock = true;  // no ping: the link is built
  link = start();
  EXPECT_TRUE(link.ok()) << link.error().text();
  EXPECT_NE(*link, nullptr);
}

// A stream is checked once, on its metadata, before its handler runs.
class FakeStream : public ServerStream {
 public:
  explicit FakeStream(common::Context ctx) : ctx_(std::move(ctx)) {}
  const common::Context& context() const override { return ctx_; }
  // The message methods are mere fillers, as the check reads nothing but context().
  common::Error RecvMsg(google::protobuf::Message*) override { return ErrStreamEnd(); }
  common::Error SendMsg(const google::protobuf::Message&) override { return {}; }

 private:
  common::Context ctx_;
};

TEST_F(AuthLinkTest, StreamsAreCheckedBeforeTheHandler) {
  Chain chain;
  chain.AddStream(Link(true));
  int handled = 0;
  // The handler only counts its runs, which shows whether the link let a stream through.
  StreamNext run =
      chain.BindStream({nullptr, "/grpc.health.v1.Health/Watch", false, true}, [&](ServerStream&) {
        ++handled;
        return common::Error();
      });
  FakeStream good(CallWith({{"app", "a1"}, {"token", "s3cret"}}));
  // An Error converts to true when it holds a failure, so false means the stream ended well.
  EXPECT_FALSE(run(good));
  EXPECT_EQ(handled, 1);
  FakeStream bad(CallWith({{"app", "a1"}, {"token", "nope"}}));
  common::Error err = run(bad);
  EXPECT_EQ(err.status_code(), StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(err.text(), "access denied");
  // Still 1: the refused stream did not reach the handler.
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace envelope
