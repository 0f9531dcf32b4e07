// MariaDB going away under build/action in storage mode 0 while callers keep
// adding actions: the calls fail with the store's texts while it is down, the
// store's breaker opens and closes again, the first call let through after
// the restart succeeds, and every add the caller was told succeeded has its
// row exactly once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/sqlx/limits.h"
#include "model/sqlx/testing/test_db.h"
#include "tests/e2e/faults/fault_instance.h"
#include "tests/support/private_servers.h"

namespace faulttest {
namespace {

using namespace std::chrono_literals;

using grpc::StatusCode;
using testsupport::PrivateMariaDb;

constexpr char kDatabase[] = "faults";
constexpr char kBreakerOpen[] = "circuit breaker is open";

// A short-lived admin connection to the private server (a restart breaks
// long-lived ones).
sqlx::testing::AdminConn Admin(const PrivateMariaDb& db, const std::string& schema = "") {
  return sqlx::testing::AdminConn("127.0.0.1", static_cast<unsigned>(db.port()),
                                  PrivateMariaDb::kUser, PrivateMariaDb::kPassword, schema);
}

// One AddActionLog: when it started and what it answered.
struct Answer {
  std::string id;
  Clock::time_point started;
  Clock::time_point ended;
  StatusCode code;
  std::string message;
};

// Callers adding actions with ids of their own until stopped.
class Callers {
 public:
  Callers(FaultInstance& s, const std::string& prefix, int threads) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, &s, prefix, t] {
        for (int n = 0; !stop_; ++n) {
          action::AddActionLogRequest req;
          req.set_id(fmt::format("{}-{}-{}", prefix, t, n));
          req.set_subjectid(req.id());  // the unique field counted below
          req.set_objectid("o");
          req.set_ip("192.0.2.1");
          Answer a{req.id(), Clock::now(), {}, StatusCode::OK, ""};
          action::AddActionLogResponse out;
          grpc::Status st = s.Add(req, &out, 5s);
          a.ended = Clock::now();
          a.code = st.error_code();
          a.message = st.error_message();
          {
            std::lock_guard<std::mutex> lock(mu_);
            answers_.push_back(std::move(a));
          }
          std::this_thread::sleep_for(10ms);
        }
      });
    }
  }
  ~Callers() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  std::vector<Answer> answers() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answers_;
  }
  // Waits until `pred(answers)` holds or `limit` passes.
  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::seconds limit) const {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      if (pred(answers())) return true;
    }
    return pred(answers());
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  mutable std::mutex mu_;
  std::vector<Answer> answers_;
};

int Count(const std::vector<Answer>& as, const std::function<bool(const Answer&)>& pred) {
  int n = 0;
  for (const Answer& a : as) n += pred(a) ? 1 : 0;
  return n;
}

// The last `n` answers all OK: the breaker lets everything through again.
bool LastOk(const std::vector<Answer>& as, std::size_t n) {
  if (as.size() < n) return false;
  for (std::size_t i = as.size() - n; i < as.size(); ++i) {
    if (as[i].code != StatusCode::OK) return false;
  }
  return true;
}

TEST(StoreFaultsTest, MariaDbGoingAwayWhileCallsRun) {
  PrivateMariaDb db;
  ASSERT_TRUE(db.Start()) << db.error();
  {
    auto admin = Admin(db);
    admin.Exec(
        fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4; USE `{}`", kDatabase, kDatabase));
    std::ifstream schema(sqlx::testing::SourceDir() / "db" / "action.sql");
    std::stringstream text;
    text << schema.rdbuf();
    admin.Exec(text.str());
  }
  const std::string where =
      fmt::format("tcp(127.0.0.1:{})/{}?charset=utf8mb4", db.port(), kDatabase);
  Settings settings;
  settings.dsn = fmt::format("{}:{}@{}", PrivateMariaDb::kUser, PrivateMariaDb::kPassword, where);

  // What a caller may see while the server is away, as "<code> <message>".
  // Stopped: the client's connection failures (2002 cannot connect, 2006
  // gone away, 2013 lost, 1053 shutting down, 4031 disconnected for
  // inactivity) or the store's breaker refusing. Hung: the call's time-out,
  // the breakers refusing, or the statements' bulkhead full (at its size with
  // the time-out on).
  const std::string stopped =
      R"(^2 (Error (2002|2006|2013|1053|4031)( \(\w+\))?: .+|circuit breaker is open)$)";
  const std::string hung = fmt::format(R"(^(4 context deadline exceeded|2 circuit breaker is open|)"
                                       R"(14 database busy: {} statements already under way)$)",
                                       sqlx::kMaxStatementsInFlight);
  struct Case {
    std::string name;
    bool down_before_first_call;  // the pool has never been opened
    std::function<bool(PrivateMariaDb&)> fail, heal;
    std::string answers;  // while away
    std::string logged;   // the error record of a failed statement
  } cases[] = {
      {"down at the first statement", true, &PrivateMariaDb::Stop, &PrivateMariaDb::Start, stopped,
       Logged("Error on getting sql instance of " + where +
              ": Error 2002: Can't connect to server on '127.0.0.1' (111)")},
      {"stopped while calls run", false, &PrivateMariaDb::Stop, &PrivateMariaDb::Start, stopped,
       Logged("stmt: insert into `action` (")},
      {"hung while calls run", false,
       [](PrivateMariaDb& d) {
         d.Pause();
         return true;
       },
       [](PrivateMariaDb& d) {
         d.Resume();
         return true;
       },
       hung, ", error: context deadline exceeded\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.down_before_first_call) {
      ASSERT_TRUE(c.fail(db)) << db.error();
    }
    FaultInstance s(settings);
    ASSERT_TRUE(s.ready()) << s.process().Stderr();
    Callers callers(s, c.name.substr(0, c.name.find(' ')), 4);
    if (!c.down_before_first_call) {
      ASSERT_TRUE(callers.WaitFor(
          [](const auto& as) {
            return Count(as, [](auto& a) { return a.code == StatusCode::OK; }) >= 20;
          },
          10s));
      ASSERT_TRUE(c.fail(db)) << db.error();
    }
    const auto down = Clock::now();
    // Away for two seconds at least, and until a breaker refuses calls
    // outright; Ping answers all along.
    EXPECT_TRUE(callers.WaitFor(
        [&](const auto& as) {
          return Clock::now() - down > 2s && Count(as, [&](auto& a) {
                                               return a.started > down && a.message == kBreakerOpen;
                                             }) >= 20;
        },
        15s));
    EXPECT_TRUE(s.Ping({}, 1s).ok());
    const auto starting = Clock::now();
    ASSERT_TRUE(c.heal(db)) << db.error();
    const auto up = Clock::now();
    // Back: the breakers close again once enough calls have succeeded.
    EXPECT_TRUE(callers.WaitFor([](const auto& as) { return LastOk(as, 40); }, 30s));
    callers.Stop();
    std::vector<Answer> as = callers.answers();

    int failed_while_down = 0;
    const Answer* first_after = nullptr;
    for (const Answer& a : as) {
      if (a.started > down && a.ended < starting) {
        std::string seen = std::to_string(a.code) + " " + a.message;
        EXPECT_TRUE(std::regex_match(seen, std::regex(c.answers))) << a.id << ": " << seen;
        ++failed_while_down;
      }
      if (a.started > up && a.message != kBreakerOpen && first_after == nullptr) first_after = &a;
    }
    EXPECT_GT(failed_while_down, 0);
    ASSERT_NE(first_after, nullptr);
    EXPECT_EQ(first_after->code, StatusCode::OK) << first_after->message;

    // No add the caller was told succeeded is lost or stored twice; a failed
    // one is stored at most once (its row may exist when the answer was lost).
    auto admin = Admin(db, kDatabase);
    int told_ok = 0;
    for (const Answer& a : as) {
      std::string rows = admin.Scalar(
          fmt::format("SELECT COUNT(*) FROM `action` WHERE `subject_id` = '{}'", a.id));
      if (a.code == StatusCode::OK) {
        ++told_ok;
        EXPECT_EQ(rows, "1") << a.id;
      } else {
        EXPECT_TRUE(rows == "0" || rows == "1") << a.id << ": " << rows;
        EXPECT_EQ(a.message.find("Error 1062"), std::string::npos) << "an insert ran twice";
      }
    }
    EXPECT_GT(told_ok, 0);

    // The log: the failed statements and the breaker's alert.
    EXPECT_TRUE(s.WaitForLog("error.log", c.logged)) << s.LogFile("error.log");
    EXPECT_TRUE(s.WaitForLog("error.log", "breaker is open and requests dropped"))
        << s.LogFile("error.log");
    EXPECT_TRUE(s.Ping().ok());
  }
}

}  // namespace
}  // namespace faulttest
