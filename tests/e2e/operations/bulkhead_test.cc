// A log service that accepts connections and never answers, seen through
// build/action: 300 queries left hanging on it hold at most
// kMaxLogServiceExchanges workers and places, the others are refused at once,
// and Ping, health Check and the database keep answering with threads and
// memory bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "model/testing/silent_port.h"
#include "model/testing/test_db.h"
#include "tests/e2e/operations/action_service.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ActionService;

// A number from /proc/<pid>/status ("Threads", "VmRSS" in kB).
long ProcStatus(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

struct Pending {
  grpc::ClientContext ctx;
  action::GetActionLogByIpRequest in;
  action::GetActionLogByIpResponse out;
  grpc::Status status;
};

TEST(BulkheadTest, AHungLogServiceLeavesPingHealthAndTheDatabaseAnswering) {
  REQUIRE_MYSQL_ENV(env);
  sqlx::testing::TestDb db(env);
  sqlx::testing::SilentPort silent;
  // Mode 2: queries by IP ask the log service alone; adds store, then forward.
  ActionService s(2, db.Dsn(), "http://127.0.0.1:" + std::to_string(silent.port()));
  ASSERT_TRUE(s.ready()) << s.process().Stderr();

  constexpr int kCalls = 300;
  std::vector<std::unique_ptr<Pending>> calls;
  std::atomic<int> finished{0};
  for (int i = 0; i < kCalls; ++i) {
    auto p = std::make_unique<Pending>();
    p->ctx.set_deadline(std::chrono::system_clock::now() + 60s);
    p->in.set_ip("192.0.2." + std::to_string(i % 250));
    Pending* raw = p.get();
    s.stub->async()->GetActionLogByIp(&raw->ctx, &raw->in, &raw->out,
                                      [raw, &finished](grpc::Status st) {
                                        raw->status = std::move(st);
                                        ++finished;
                                      });
    calls.push_back(std::move(p));
  }
  // All but the hanging ones are refused at once.
  const int hanging = svc::kMaxLogServiceExchanges;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       finished < kCalls - hanging && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(finished.load(), kCalls - hanging);
  // Refused by the bulkhead, or before it: by a full waiting line, by the
  // method's breaker once the refusals have opened it, or by the load
  // shedding while the machine's CPU is busy.
  int busy = 0, refused_before = 0;
  for (const auto& p : calls) {
    const grpc::Status& st = p->status;
    if (st.error_code() == grpc::StatusCode::UNAVAILABLE &&
        st.error_message() == "log service busy: 12 exchanges already under way") {
      ++busy;
    } else if ((st.error_code() == grpc::StatusCode::UNAVAILABLE &&
                st.error_message() == "server busy: too many calls waiting") ||
               (st.error_code() == grpc::StatusCode::UNKNOWN &&
                (st.error_message() == "service overloaded" ||
                 st.error_message() == "circuit breaker is open"))) {
      ++refused_before;
    } else if (!st.ok()) {
      ADD_FAILURE() << "unexpected answer " << st.error_code() << " " << st.error_message();
    }
  }
  EXPECT_GT(busy, 0);
  EXPECT_EQ(busy + refused_before, kCalls - hanging);

  // Ping and health Check answer within 100 ms.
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

  // The database keeps working: an add stores its row, then finds the log
  // service's places taken and answers at once.
  for (int i = 0; i < 5; ++i) {
    action::AddActionLogRequest add;
    add.set_id("stored-" + std::to_string(i));
    add.set_data("{}");
    action::AddActionLogResponse out;
    grpc::ClientContext add_ctx;
    add_ctx.set_deadline(std::chrono::system_clock::now() + 2s);
    grpc::Status st = s.stub->AddActionLog(&add_ctx, add, &out);
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << st.error_message();
  }
  EXPECT_EQ(db.admin().Scalar("SELECT COUNT(*) FROM `action` WHERE `id` LIKE 'stored-%'"), "5");

  // Threads and memory stay bounded.
  const int pid = s.process().pid();
  EXPECT_LT(ProcStatus(pid, "Threads"), 100);
  EXPECT_LT(ProcStatus(pid, "VmRSS"), 200 * 1024);

  for (auto& p : calls) p->ctx.TryCancel();
  for (auto end = std::chrono::steady_clock::now() + 10s;
       finished < kCalls && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(finished.load(), kCalls);
}

}  // namespace
