/*
 * Runs the client against gRPC servers and a raw socket listener on loopback, and checks which
 * address each attempt goes to, what travels with a call, and which failures are handed back
 * rather than passed on. The fake service names itself in its answers and records its pings, the
 * listener drops a connection in the middle of a call, and the changeable target list swaps
 * addresses between calls. Attempts are observed from the client side through its callback and
 * from the server side through the recorded calls. State shared with server threads is locked or
 * atomic. Other tests check the helpers for statuses, metadata and etcd endpoints directly, with
 * no server.
 */
#include "cmd/actionctl/client/client.h"

#include <arpa/inet.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "api/proto/action.grpc.pb.h"
#include "cmd/actionctl/client/etcd_targets.h"
#include "cmd/actionctl/client/metadata_text.h"
#include "cmd/actionctl/client/refusal.h"
#include "cmd/actionctl/client/status_name.h"

namespace actionclient {
namespace {

using namespace std::chrono_literals;

// A stand-in for the service: Ping records what arrived with the call;
// AddActionLog refuses every call, with the status set by AnswerAdd or else
// UNAUTHENTICATED "refused <id>".
class FakeAction final : public action::Action::Service {
 public:
  struct Seen {
    // Holds copies, because the entries gRPC hands out point into the call's context and are gone
    // once the call ends. A multimap keeps a key that arrives twice.
    std::multimap<std::string, std::string> metadata;
    std::chrono::system_clock::time_point deadline;
  };

  FakeAction() {
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port; BuildAndStart stores the choice in port_, so
    // several fakes can run side by side.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  // Members are destroyed in reverse order, so mu_ and seen_ would go before server_. Shutting
  // down first ends the handlers that use them, and the immediate deadline cancels calls still
  // running instead of waiting for them.
  ~FakeAction() override { server_->Shutdown(std::chrono::system_clock::now()); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }
  // Takes effect from the next AddActionLog on and stays until replaced, so a test can change the
  // answer while the server runs.
  void AnswerAdd(grpc::Status status) {
    std::lock_guard<std::mutex> lock(mu_);
    add_answer_ = std::move(status);
  }

  grpc::Status Ping(grpc::ServerContext* ctx, const action::Request*,
                    action::Response* out) override {
    Seen s;
    for (const auto& [k, v] : ctx->client_metadata()) {
      s.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    s.deadline = ctx->deadline();
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(s);
    // The answer names the instance, which is how the tests tell who served a call.
    out->set_pong(address());
    return grpc::Status::OK;
  }
  grpc::Status AddActionLog(grpc::ServerContext*, const action::AddActionLogRequest* in,
                            action::AddActionLogResponse*) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (add_answer_) return *add_answer_;
    // Echoing the id shows that the request body arrived, not just the method name.
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "refused " + in->id());
  }

 private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::optional<grpc::Status> add_answer_;
};

// An instance that takes a call and is gone before it answers: a loopback
// listener that speaks just enough HTTP/2 (empty settings) for a connection
// to open, and cuts the connection as soon as the headers of a call arrive.
class CutAfterHeaders {
 public:
  CutAfterHeaders() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    // No port was asked for, so the system assigned one; it has to be read back before address()
    // can name it.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      // Connections are served one after another on this thread; the loop ends when accept fails,
      // which the destructor brings about.
      for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) Serve(c);
    });
  }
  // The order matters: shutdown makes the blocked accept fail, join then waits for the thread, and
  // only after that is the descriptor closed, so the thread never uses a number the system may
  // have given out again. The join also waits for a connection still in Serve, which ends when a
  // call's headers arrive or the peer closes.
  ~CutAfterHeaders() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int calls() const { return calls_; }

 private:
  void Serve(int c) {
    constexpr unsigned char kEmptySettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
    (void)::send(c, kEmptySettings, sizeof kEmptySettings, MSG_NOSIGNAL);
    std::string in;
    std::size_t at = 24;  // past the connection preface, frames of a 9-byte head each
    char buf[4096];
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) {
      // Input is gathered across reads because a frame, or even its head, may arrive in pieces.
      in.append(buf, static_cast<std::size_t>(n));
      // `at` is the start of the next frame and may lie beyond the data received so far; the loop
      // then reads on until that frame's whole head is there.
      while (in.size() >= at + 9) {
        // Read as unsigned: a plain char of 0x80 or more could turn negative and spoil the length
        // computed below.
        auto byte = [&in](std::size_t i) { return static_cast<unsigned char>(in[i]); };
        if (byte(at + 3) == 1) {  // HEADERS: a call has arrived
          // Counted before the close, so a test that has seen its call fail also sees the count.
          ++calls_;
          ::close(c);
          return;
        }
        // The first three bytes of the head are the payload length, highest first. With 0, 0, 18
        // in the first frame, `at` moves from 24 to 24 + 9 + 18 = 51.
        at += 9 + (std::size_t{byte(at)} << 16 | std::size_t{byte(at + 1)} << 8 | byte(at + 2));
      }
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because the acceptor thread raises it while the test's thread reads it.
  std::atomic<int> calls_{0};
  std::thread acceptor_;
};

// Targets that the test changes while calls go on, as discovery would.
class ChangingTargets final : public Targets {
 public:
  // Client asks for the addresses at the start of each call and again before a retry, so a new
  // list takes effect without telling the client.
  void Set(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    addresses_ = std::move(addresses);
  }
  std::vector<std::string> Addresses() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return addresses_;
  }

 private:
  // Mutable so that the const Addresses() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> addresses_;
};

// The client is built directly in the caller's variable: it holds an atomic and can be neither
// copied nor moved, so this must stay a single return of a temporary.
Client Fixed(std::vector<std::string> addresses) {
  return Client(std::make_shared<FixedTargets>(std::move(addresses)));
}

TEST(ClientTest, SendsMetadataAndDeadline) {
  FakeAction fake;
  Client client = Fixed({fake.address()});
  CallOptions options;
  options.timeout = 30s;
  options.app = "billing";
  options.token = "s3cret";
  options.traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  action::Response out;
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, options).ok());
  EXPECT_EQ(out.pong(), fake.address());

  // Without them the metadata stays away.
  ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, CallOptions()).ok());

  auto seen = fake.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Collects all values of a key, so an entry sent twice would fail the comparisons with a
  // one-element list.
  auto values = [](const FakeAction::Seen& s, const std::string& key) {
    auto range = s.metadata.equal_range(key);
    std::vector<std::string> values;
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    return values;
  };
  EXPECT_EQ(values(seen[0], "app"), std::vector<std::string>{"billing"});
  EXPECT_EQ(values(seen[0], "token"), std::vector<std::string>{"s3cret"});
  EXPECT_EQ(values(seen[0], "traceparent"), std::vector<std::string>{options.traceparent});
  // The limit of 30 s should give about before + 30 s. Asking for more than 20 s leaves 10 s of
  // slack and still tells it from the default of 5 s.
  EXPECT_GT(seen[0].deadline, before + 20s);
  EXPECT_LE(seen[0].deadline, std::chrono::system_clock::now() + 30s);
  // An empty option must be absent, not sent as an empty value: that would give a list holding one
  // empty string.
  for (const char* key : {"app", "token", "traceparent"}) EXPECT_TRUE(values(seen[1], key).empty());
}

TEST(ClientTest, SpreadsCallsOverTheLiveAddressesInTurn) {
  FakeAction a, b;
  auto targets = std::make_shared<ChangingTargets>();
  Client client(targets);
  auto answers = [&client](int calls) {
    std::vector<std::string> answered;
    for (int i = 0; i < calls; ++i) {
      action::Response out;
      grpc::Status status = client.Call("/action.Action/Ping", action::Request(), &out, {});
      // A failure contributes its message, so refusals and answers can be compared in one list.
      answered.push_back(status.ok() ? out.pong() : status.error_message());
    }
    return answered;
  };
  targets->Set({a.address(), b.address()});
  // Turns 0 to 3 modulo two addresses give a, b, a, b.
  EXPECT_EQ(answers(4),
            (std::vector<std::string>{a.address(), b.address(), a.address(), b.address()}));
  targets->Set({b.address()});
  EXPECT_EQ(answers(2), (std::vector<std::string>{b.address(), b.address()}));
  targets->Set({});
  // An empty list is answered before a turn is taken, so this call does not move the rotation on.
  EXPECT_EQ(answers(1), std::vector<std::string>{"no address to call"});
  targets->Set({a.address()});
  EXPECT_EQ(answers(1), std::vector<std::string>{a.address()});
}

TEST(ClientTest, FailuresComeBackAsStatuses) {
  FakeAction fake;
  action::AddActionLogRequest req;
  req.set_id("7");
  action::AddActionLogResponse out;
  grpc::Status refused = Fixed({fake.address()}).Call("/action.Action/AddActionLog", req, &out, {});
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(refused.error_message(), "refused 7");

  // No address means that nothing is sent, so the response, which is not Ping's type, is never
  // decoded into.
  grpc::Status none = Fixed({}).Call("/action.Action/Ping", action::Request(), &out, {});
  EXPECT_EQ(none.error_code(), grpc::StatusCode::UNAVAILABLE);

  grpc::Status unknown_method =
      Fixed({fake.address()}).Call("/action.Action/Nope", action::Request(), &out, {});
  EXPECT_EQ(unknown_method.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// An address where no connection opens (nothing listens there, or the
// instance has stopped) passes the call on to the next one.
TEST(ClientTest, AnUnavailableAddressPassesTheCallOn) {
  FakeAction a;
  // The test relies on nothing listening on this port, so that the connection is refused at once.
  const std::string closed = "127.0.0.1:1";
  Client client(std::make_shared<FixedTargets>(std::vector<std::string>{closed, a.address()}));
  std::vector<std::string> attempts;
  client.set_on_attempt([&attempts](const std::string& address) { attempts.push_back(address); });
  for (int i = 0; i < 4; ++i) {
    action::Response out;
    ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, {}).ok());
    EXPECT_EQ(out.pong(), a.address());
  }
  // Call n starts at address n % 2. Calls 0 and 2 start at the closed address and go on to a, two
  // attempts each; calls 1 and 3 start at a and need one: six in all.
  EXPECT_EQ(attempts, (std::vector<std::string>{closed, a.address(), a.address(), closed,
                                                a.address(), a.address()}));

  // A refusal of another kind came from the instance: it is the call's answer.
  attempts.clear();
  // This is turn 4, and 4 % 2 = 0, so the closed address comes first once more; a's refusal then
  // ends the call.
  action::AddActionLogResponse added;
  grpc::Status refused =
      client.Call("/action.Action/AddActionLog", action::AddActionLogRequest(), &added, {});
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(attempts, (std::vector<std::string>{closed, a.address()}));

  // Nowhere to go: the last refusal, after every address was tried, in
  // rounds, up to the limit.
  attempts.clear();
  Client dead(std::make_shared<FixedTargets>(std::vector<std::string>{closed, "127.0.0.1:2"}));
  dead.set_on_attempt([&attempts](const std::string& address) { attempts.push_back(address); });
  action::Response out;
  EXPECT_EQ(dead.Call("/action.Action/Ping", action::Request(), &out, {}).error_code(),
            grpc::StatusCode::UNAVAILABLE);
  // Five attempts over two addresses use indexes 0, 1, 0, 1, 0. From the third on each waits
  // first: 25, 50 and 75 ms, 150 ms in all, well within the default limit of 5 s.
  EXPECT_EQ(attempts,
            (std::vector<std::string>{closed, "127.0.0.1:2", closed, "127.0.0.1:2", closed}));
  // The list above has five entries because of this constant; changing the limit stops the build
  // here rather than leaving a puzzling mismatch.
  static_assert(Client::kMaxAttempts == 5);
}

// Only what provably did not run goes to the next address: the service's
// refusals before any operation or write, a stopping instance's cancellation.
TEST(ClientTest, WhichAnswersProveTheCallDidNotRun) {
  using grpc::StatusCode;
  // Code and text both count. "server busy: too many calls" without "waiting", the breaker text
  // with an added "!", and the exact breaker text under INTERNAL are all taken as answers. Calling
  // a possibly executed write "not run" would let it be carried out twice, so near misses must
  // come out false.
  struct Case {
    StatusCode code;
    std::string message;
    // Whether the caller's own deadline still lay ahead when the status came. A cancellation
    // before it is put down to the instance; one after it may be the call's own time running out
    // and proves nothing.
    bool before_deadline;
    bool not_run;
  } cases[] = {
      {StatusCode::UNAVAILABLE, "server busy: too many calls waiting", true, true},
      {StatusCode::UNAVAILABLE, "log service busy: 64 exchanges already under way", true, true},
      {StatusCode::UNAVAILABLE, "database busy: 32 statements already under way", true, true},
      {StatusCode::UNAVAILABLE, "token check busy: 16 redis lookups already under way", true, true},
      {StatusCode::UNKNOWN, "circuit breaker is open", true, true},
      {StatusCode::UNKNOWN, "service overloaded", true, true},
      {StatusCode::CANCELLED, "", true, true},
      {StatusCode::CANCELLED, "context canceled", false, false},
      {StatusCode::UNAVAILABLE, "Socket closed", true, false},
      {StatusCode::UNAVAILABLE, "Connection reset by peer", true, false},
      {StatusCode::UNAVAILABLE, "server busy: too many calls", true, false},
      {StatusCode::UNKNOWN, "circuit breaker is open!", true, false},
      {StatusCode::INTERNAL, "circuit breaker is open", true, false},
      {StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded", true, false},
      {StatusCode::OK, "", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusedWithoutRunning(grpc::Status(c.code, c.message), c.before_deadline), c.not_run)
        << StatusCodeName(c.code) << " " << c.message << " " << c.before_deadline;
  }
}

TEST(ClientTest, ARefusalWithoutRunningGoesOnAndAnyOtherIsTheAnswer) {
  FakeAction a, b;
  // This status is itself a final answer, so its text shows that the call reached b and stopped
  // there.
  b.AnswerAdd(grpc::Status(grpc::StatusCode::ALREADY_EXISTS, "b ran it"));
  struct Case {
    grpc::Status from_a;
    std::string answer;  // the message the call ends with
  } cases[] = {
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "server busy: too many calls waiting"),
       "b ran it"},
      {grpc::Status(grpc::StatusCode::UNKNOWN, "service overloaded"), "b ran it"},
      {grpc::Status(grpc::StatusCode::UNKNOWN, "circuit breaker is open"), "b ran it"},
      {grpc::Status(grpc::StatusCode::UNAVAILABLE, "anything else"), "anything else"},
  };
  for (const Case& c : cases) {
    a.AnswerAdd(c.from_a);
    // A new client for each case starts again at turn 0 and so asks a first; a reused one would
    // begin the second case at b and never see a's status.
    Client client(
        std::make_shared<FixedTargets>(std::vector<std::string>{a.address(), b.address()}));
    action::AddActionLogResponse out;
    grpc::Status got =
        client.Call("/action.Action/AddActionLog", action::AddActionLogRequest(), &out, {});
    EXPECT_EQ(got.error_message(), c.answer) << c.from_a.error_message();
  }
}

// An instance lost after the call reached it may have run it: the failure is
// the answer, the call is not sent to the next address.
TEST(ClientTest, ACallCutAfterItWasSentIsNotSentAgain) {
  CutAfterHeaders cut;
  FakeAction b;
  Client client(
      std::make_shared<FixedTargets>(std::vector<std::string>{cut.address(), b.address()}));
  std::vector<std::string> attempts;
  client.set_on_attempt([&attempts](const std::string& address) { attempts.push_back(address); });
  action::Response out;
  grpc::Status status = client.Call("/action.Action/Ping", action::Request(), &out, {});
  // The same code as a failed connect, which would be passed on. Here the connection had already
  // opened, and the text is none of the known refusals, so the client must stop.
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
  // Also rules out a second sending to the same address, since the headers of another call would
  // raise the count to 2.
  EXPECT_EQ(cut.calls(), 1);
  EXPECT_EQ(attempts, std::vector<std::string>{cut.address()});
  EXPECT_TRUE(b.seen().empty());
}

// gRPC aborts the process on a metadata text it refuses: the client answers
// INVALID_ARGUMENT before any call is made.
TEST(ClientTest, MetadataTextsGrpcRefuses) {
  struct Case {
    std::string key;
    std::string value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"app", "billing-2.0_x ~!", ""},
      {"token", "", ""},
      {"trace-bin", "\x01\xff", ""},
      {"trace-bin", "a\nb", "metadata \"trace-bin\" is not allowed: no CR, LF or NUL"},
      {"app", "two\nlines", "metadata \"app\" is not allowed: only printable ASCII, space to '~'"},
      {"app", "张三", "metadata \"app\" is not allowed: only printable ASCII, space to '~'"},
      {"token", "tab\there",
       "metadata \"token\" is not allowed: only printable ASCII, space to '~'"},
      {"my key", "v", "metadata key \"my key\" is not allowed: only a-z, 0-9, '-', '_' and '.'"},
      {"App", "v", "metadata key \"App\" is not allowed: only a-z, 0-9, '-', '_' and '.'"},
      {"", "v", "metadata key \"\" is not allowed: only a-z, 0-9, '-', '_' and '.'"},
  };
  for (const Case& c : cases) {
    // An accepted entry gives an error whose text is empty, which is why the rows for valid input
    // expect "".
    EXPECT_EQ(CheckMetadata(c.key, c.value).text(), c.error) << c.key;
  }

  FakeAction fake;
  CallOptions options;
  options.app = "billing";
  // The app entry is valid and checked first; the trailing line feed in the second entry must
  // still stop the whole call.
  options.token = "s3cret\n";
  action::Response out;
  grpc::Status refused =
      Fixed({fake.address()}).Call("/action.Action/Ping", action::Request(), &out, options);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.error_message(),
            "metadata \"token\" is not allowed: only printable ASCII, space to '~'");
  // Nothing arrived, so the check came before the sending and not from the server.
  EXPECT_TRUE(fake.seen().empty());
}

// An endpoint whose scheme does not go with the TLS setting is never called:
// no password goes in clear text to an https:// endpoint.
TEST(EtcdTargetsTest, ASchemeAgainstTheTlsSettingIsRefused) {
  // One endpoint that does not fit is enough to fail the read. The message gives the prefix and
  // the full list, then the endpoint at fault.
  EtcdTargets::Options plain{
      {"127.0.0.1:2379", "https://127.0.0.1:2380"}, "k/", "u", "pw", std::nullopt};
  EtcdTargets https_without_tls(plain);
  EXPECT_EQ(https_without_tls.WaitFirstRead(1s).text(),
            "etcd: cannot read k/ from 127.0.0.1:2379,https://127.0.0.1:2380: etcd: "
            "https://127.0.0.1:2380 needs TLS material");

  // TLS is on because the optional holds a value, even one with empty material; std::nullopt above
  // means off.
  EtcdTargets::Options tls{{"http://127.0.0.1:2379"}, "k/", "u", "pw", etcd::TlsMaterial{}};
  EtcdTargets http_with_tls(tls);
  EXPECT_EQ(http_with_tls.WaitFirstRead(1s).text(),
            "etcd: cannot read k/ from http://127.0.0.1:2379: etcd: http://127.0.0.1:2379 is not "
            "reached over TLS");
}

TEST(ClientTest, StatusCodeNames) {
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::OK), "OK");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::DEADLINE_EXCEEDED), "DEADLINE_EXCEEDED");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::RESOURCE_EXHAUSTED), "RESOURCE_EXHAUSTED");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::UNAUTHENTICATED), "UNAUTHENTICATED");
  // 42 is not a gRPC status code, so the number itself is shown instead of a name.
  EXPECT_EQ(StatusCodeName(42), "CODE(42)");
}

}  // namespace
}  // namespace actionclient
