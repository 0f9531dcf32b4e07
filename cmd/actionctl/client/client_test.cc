#include "cmd/actionctl/client/client.h"

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "api/proto/action.grpc.pb.h"
#include "cmd/actionctl/client/status_name.h"

namespace actionclient {
namespace {

using namespace std::chrono_literals;

// A stand-in for the service: Ping records what arrived with the call;
// AddActionLog refuses every call.
class FakeAction final : public action::Action::Service {
 public:
  struct Seen {
    std::multimap<std::string, std::string> metadata;
    std::chrono::system_clock::time_point deadline;
  };

  FakeAction() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~FakeAction() override { server_->Shutdown(std::chrono::system_clock::now()); }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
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
    out->set_pong(address());
    return grpc::Status::OK;
  }
  grpc::Status AddActionLog(grpc::ServerContext*, const action::AddActionLogRequest* in,
                            action::AddActionLogResponse*) override {
    return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "refused " + in->id());
  }

 private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Targets that the test changes while calls go on, as discovery would.
class ChangingTargets final : public Targets {
 public:
  void Set(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mu_);
    addresses_ = std::move(addresses);
  }
  std::vector<std::string> Addresses() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return addresses_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> addresses_;
};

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
  auto values = [](const FakeAction::Seen& s, const std::string& key) {
    auto range = s.metadata.equal_range(key);
    std::vector<std::string> values;
    for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    return values;
  };
  EXPECT_EQ(values(seen[0], "app"), std::vector<std::string>{"billing"});
  EXPECT_EQ(values(seen[0], "token"), std::vector<std::string>{"s3cret"});
  EXPECT_EQ(values(seen[0], "traceparent"), std::vector<std::string>{options.traceparent});
  EXPECT_GT(seen[0].deadline, before + 20s);
  EXPECT_LE(seen[0].deadline, std::chrono::system_clock::now() + 30s);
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
      answered.push_back(status.ok() ? out.pong() : status.error_message());
    }
    return answered;
  };
  targets->Set({a.address(), b.address()});
  EXPECT_EQ(answers(4),
            (std::vector<std::string>{a.address(), b.address(), a.address(), b.address()}));
  targets->Set({b.address()});
  EXPECT_EQ(answers(2), (std::vector<std::string>{b.address(), b.address()}));
  targets->Set({});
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

  grpc::Status none = Fixed({}).Call("/action.Action/Ping", action::Request(), &out, {});
  EXPECT_EQ(none.error_code(), grpc::StatusCode::UNAVAILABLE);

  grpc::Status unknown_method =
      Fixed({fake.address()}).Call("/action.Action/Nope", action::Request(), &out, {});
  EXPECT_EQ(unknown_method.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// An address that refuses the call (nothing listens there, or the instance is
// stopping) passes the call on to the next one.
TEST(ClientTest, AnUnavailableAddressPassesTheCallOn) {
  FakeAction a;
  const std::string closed = "127.0.0.1:1";
  Client client(std::make_shared<FixedTargets>(std::vector<std::string>{closed, a.address()}));
  std::vector<std::string> attempts;
  client.set_on_attempt([&attempts](const std::string& address) { attempts.push_back(address); });
  for (int i = 0; i < 4; ++i) {
    action::Response out;
    ASSERT_TRUE(client.Call("/action.Action/Ping", action::Request(), &out, {}).ok());
    EXPECT_EQ(out.pong(), a.address());
  }
  EXPECT_EQ(attempts, (std::vector<std::string>{closed, a.address(), a.address(), closed,
                                                a.address(), a.address()}));

  // A refusal of another kind came from the instance: it is the call's answer.
  attempts.clear();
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
  EXPECT_EQ(attempts,
            (std::vector<std::string>{closed, "127.0.0.1:2", closed, "127.0.0.1:2", closed}));
  static_assert(Client::kMaxAttempts == 5);
}

TEST(ClientTest, StatusCodeNames) {
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::OK), "OK");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::DEADLINE_EXCEEDED), "DEADLINE_EXCEEDED");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::RESOURCE_EXHAUSTED), "RESOURCE_EXHAUSTED");
  EXPECT_EQ(StatusCodeName(grpc::StatusCode::UNAUTHENTICATED), "UNAUTHENTICATED");
  EXPECT_EQ(StatusCodeName(static_cast<grpc::StatusCode>(42)), "CODE(42)");
}

}  // namespace
}  // namespace actionclient
