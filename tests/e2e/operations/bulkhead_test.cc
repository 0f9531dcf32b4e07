// Dependencies that accept connections and never answer, seen through
// build/action, with the operations on the server's workers (Timeout 0) and
// on the call time-out's tasks: 300 calls left hanging on one hold at most
// its bulkhead's places (12 on the workers, 64 on the tasks), the others are
// refused at once with the bulkhead's text, and Ping and health Check keep
// answering with threads and memory bounded. An add that the log service's
// bulkhead refuses stores nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "model/sqlx/limits.h"
#include "model/sqlx/testing/test_db.h"
#include "service/envelope/worker_pool.h"
#include "tests/e2e/operations/action_service.h"
#include "tests/support/silent_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ActionService;

constexpr int kCalls = 300;

// Where the operations run, and the bulkheads' sizes there. On the tasks the
// time-out is long enough that no call ends by it while the test looks.
struct Where {
  std::string name;
  std::string config;  // further YAML lines
  int exchanges;       // places of the log service's bulkhead
  int statements;      // places of the store's bulkhead
};
const Where kWheres[] = {
    {"on the server's workers", "Timeout: 0\n", svc::kMaxLogServiceExchangesOnWorkers,
     sqlx::kMaxStatementsOnWorkers},
    {"on the time-out's tasks", "Timeout: 30000\n", svc::kMaxLogServiceExchanges,
     sqlx::kMaxStatementsInFlight},
};

// A number from /proc/<pid>/status ("Threads", "VmRSS" in kB).
long ProcStatus(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Calls started at once and left outstanding, with their answers as they
// come. Calls still outstanding are cancelled at the end.
class Outstanding {
 public:
  using Done = std::function<void(grpc::Status)>;
  // `start` starts one call on the context with a callback for its answer.
  Outstanding(int n, const std::function<void(int i, grpc::ClientContext*, Done)>& start) {
    for (int i = 0; i < n; ++i) {
      contexts_.push_back(std::make_unique<grpc::ClientContext>());
      contexts_.back()->set_deadline(std::chrono::system_clock::now() + 60s);
    }
    for (int i = 0; i < n; ++i) {
      start(i, contexts_[i].get(), [this](grpc::Status st) {
        std::lock_guard<std::mutex> lock(mu_);
        answers_.push_back(std::move(st));
        done_.notify_all();
      });
    }
  }
  ~Outstanding() {
    for (auto& c : contexts_) c->TryCancel();
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait_for(lock, 10s, [this] { return answers_.size() == contexts_.size(); });
    EXPECT_EQ(answers_.size(), contexts_.size()) << "calls left after the cancellation";
  }
  // The answers once `n` have come, or within `limit` those that have.
  std::vector<grpc::Status> WaitFor(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
    return answers_;
  }

 private:
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts_;
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<grpc::Status> answers_;
};

// All calls but `hanging` are refused at once: by the bulkhead with `busy`,
// or before it by a full waiting line, by the method's breaker once the
// refusals have opened it, or by the load shedding while the machine's CPU
// is busy. Ping and health Check answer within 100 ms and the process's
// threads and memory stay bounded.
void ExpectHeldAndRefused(ActionService& s, Outstanding& calls, int hanging,
                          const std::string& busy) {
  std::vector<grpc::Status> answers = calls.WaitFor(kCalls - hanging, 30s);
  ASSERT_GE(answers.size(), static_cast<std::size_t>(kCalls - hanging));
  std::this_thread::sleep_for(200ms);  // a call answered past the bound would show now
  answers = calls.WaitFor(kCalls, 0s);
  int refused = 0, refused_before = 0;
  for (const grpc::Status& st : answers) {
    if (st.error_code() == grpc::StatusCode::UNAVAILABLE && st.error_message() == busy) {
      ++refused;
    } else if ((st.error_code() == grpc::StatusCode::UNAVAILABLE &&
                st.error_message() == "server busy: too many calls waiting") ||
               (st.error_code() == grpc::StatusCode::UNKNOWN &&
                (st.error_message() == "service overloaded" ||
                 st.error_message() == "circuit breaker is open"))) {
      ++refused_before;
    } else {
      ADD_FAILURE() << "unexpected answer " << st.error_code() << " " << st.error_message();
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(refused + refused_before, kCalls - hanging);

  auto health = grpc::health::v1::Health::NewStub(s.channel());
  for (int i = 0; i < 5; ++i) {
    grpc::ClientContext ping_ctx;
    ping_ctx.set_deadline(std::chrono::system_clock::now() + 100ms);
    action::Request ping;
    action::Response pong;
    grpc::Status st = s.stub->Ping(&ping_ctx, ping, &pong);
    EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();

    grpc::ClientContext check_ctx;
    check_ctx.set_deadline(std::chrono::system_clock::now() + 100ms);
    grpc::health::v1::HealthCheckRequest in;
    grpc::health::v1::HealthCheckResponse out;
    st = health->Check(&check_ctx, in, &out);
    EXPECT_TRUE(st.ok()) << st.error_code() << " " << st.error_message();
    EXPECT_EQ(out.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  }

  // Beyond the threads that hang: the server's own, at most 88. A burst may
  // start more threads than that, up to the pool's bound, while the refusals
  // are handed out; those idle out (WorkerPool::kDefaultIdleLimit), and only
  // the hanging calls keep theirs.
  const int pid = s.process().pid();
  const auto until = Clock::now() + envelope::WorkerPool::kDefaultIdleLimit + 5s;
  while (ProcStatus(pid, "Threads") >= hanging + 88 && Clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(ProcStatus(pid, "Threads"), hanging + 88);
  EXPECT_LT(ProcStatus(pid, "VmRSS"), 200 * 1024);
}

TEST(BulkheadTest, AHungLogServiceLeavesPingAndHealthAnsweringAndStoresNothing) {
  REQUIRE_MYSQL_ENV(env);
  for (const Where& w : kWheres) {
    SCOPED_TRACE(w.name);
    sqlx::testing::TestDb db(env);
    testsupport::SilentPort silent;
    // Mode 2: queries by IP ask the log service alone; adds take a place of
    // the log service, store, then forward.
    ActionService s(2, db.Dsn(), "http://127.0.0.1:" + std::to_string(silent.port()), w.config);
    ASSERT_TRUE(s.ready()) << s.process().Stderr();

    Outstanding calls(kCalls, [&](int i, grpc::ClientContext* ctx, Outstanding::Done done) {
      auto in = std::make_shared<action::GetActionLogByIpRequest>();
      auto out = std::make_shared<action::GetActionLogByIpResponse>();
      in->set_ip("192.0.2." + std::to_string(i % 250));
      s.stub->async()->GetActionLogByIp(ctx, in.get(), out.get(),
                                        [in, out, done](grpc::Status st) { done(std::move(st)); });
    });
    ExpectHeldAndRefused(
        s, calls, w.exchanges,
        fmt::format("log service busy: {} exchanges already under way", w.exchanges));

    // An add finds the log service's places taken before it stores: the
    // refusal, answered at once, means that nothing was stored, so the
    // caller can retry it safely.
    for (int i = 0; i < 5; ++i) {
      action::AddActionLogRequest add;
      add.set_id("refused-" + std::to_string(i));
      add.set_data("{}");
      action::AddActionLogResponse out;
      grpc::ClientContext add_ctx;
      add_ctx.set_deadline(std::chrono::system_clock::now() + 2s);
      grpc::Status st = s.stub->AddActionLog(&add_ctx, add, &out);
      EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
      EXPECT_EQ(st.error_message(),
                fmt::format("log service busy: {} exchanges already under way", w.exchanges));
    }
    EXPECT_EQ(db.admin().Scalar("SELECT COUNT(*) FROM `action` WHERE `id` LIKE 'refused-%'"), "0");
  }
}

TEST(BulkheadTest, AHungDatabaseHoldsAtMostTheStoresPlaces) {
  for (const Where& w : kWheres) {
    SCOPED_TRACE(w.name);
    // The pool's first connection waits for the server's greeting for a minute.
    testsupport::SilentPort silent;
    ActionService s(0, fmt::format("u:p@tcp(127.0.0.1:{})/none?timeout=60s", silent.port()),
                    "http://127.0.0.1:1", w.config);
    ASSERT_TRUE(s.ready()) << s.process().Stderr();

    Outstanding calls(kCalls, [&](int i, grpc::ClientContext* ctx, Outstanding::Done done) {
      auto in = std::make_shared<action::AddActionLogRequest>();
      auto out = std::make_shared<action::AddActionLogResponse>();
      in->set_id("hung-" + std::to_string(i));
      s.stub->async()->AddActionLog(ctx, in.get(), out.get(),
                                    [in, out, done](grpc::Status st) { done(std::move(st)); });
    });
    ExpectHeldAndRefused(
        s, calls, w.statements,
        fmt::format("database busy: {} statements already under way", w.statements));
  }
}

}  // namespace
