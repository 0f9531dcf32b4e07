// Black-box behaviour of the four action-log operations through build/action:
// each storage mode against a real MariaDB database of the test's own and a
// recording stand-in for the log service.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/proto/action.grpc.pb.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "model/sqlx/testing/test_db.h"
#include "tests/e2e/operations/action_service.h"
#include "tests/support/logged_text.h"

namespace {

using namespace std::chrono_literals;
using grpc::StatusCode;
using logic::testing::LogServiceFixture;
using testsupport::ActionService;
using testsupport::kContentType;
using testsupport::kSourceIp;

// Stands in front of the payload in the record that a forwarding add or update logs; tests append
// the data they sent.
constexpr char kInfoLabel[] = "请求接口的参数为：";

// Fills the action field set of an add or update request; every field tells
// the id apart, and the subject's name needs the full character set.
template <class Req>
Req Request(const std::string& id, const std::string& ip, const std::string& data) {
  Req r;
  r.set_id(id);
  r.set_subjectid("subject-" + id);
  // Both kinds of quote are in the name, so a value pasted into SQL without escaping would break
  // the statement or come back changed.
  r.set_subjectname("张三 'O\"Brien' " + id);
  r.set_subjectdescription("description-" + id);
  r.set_subjecttype("user");
  r.set_ip(ip);
  r.set_subjectaction("login");
  r.set_objectid("object-" + id);
  r.set_objectname("object name " + id);
  // Left empty on purpose of the comparison: Row() would show "NULL" here if the store turned an
  // empty text into NULL.
  r.set_objectdescription("");
  r.set_requesturl("/api/v1/things?id=" + id);
  r.set_executedate("2024-05-06 07:08:09");
  r.set_data(data);
  return r;
}

// Checks the answer of an add or update.
template <class Resp>
void ExpectAnswer(const Resp& out, bool success, int64_t code, const std::string& msg,
                  const std::string& what) {
  // EXPECT rather than ASSERT, so one wrong answer reports each of its differing fields.
  EXPECT_EQ(out.success(), success) << what;
  EXPECT_EQ(out.code(), code) << what;
  EXPECT_EQ(out.msg(), msg) << what;
}

// The twelve stored fields of a request, in column order.
template <class Req>
std::vector<std::string> Fields(const Req& r) {
  // The payload `data` is not among them. The order must match that of Row(), since the tests
  // compare the two vectors element by element.
  return {r.id(),
          r.subjectid(),
          r.subjectname(),
          r.subjectdescription(),
          r.subjecttype(),
          r.ip(),
          r.subjectaction(),
          r.objectid(),
          r.objectname(),
          r.objectdescription(),
          r.requesturl(),
          r.executedate()};
}

using testsupport::Logged;

// Waits until the process's standard output holds `text` at or after `from`.
bool WaitForLog(const testsupport::Process& p, std::size_t from, const std::string& text) {
  // Looks every 10 ms for up to five seconds, because the record may reach the captured output
  // after the answer has reached the caller. `from` leaves out what earlier calls logged.
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (p.Stdout().find(text, from) != std::string::npos) return true;
  }
  return false;
}

// The VALUES lists of the tests' own INSERTs follow this order.
constexpr char kColumns[] =
    "`id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,`ip`,"
    "`subject_action`,`object_id`,`object_name`,`object_description`,`request_url`,"
    "`execute_date`";

// The database, the log service and the started services are static and shared by the suite's
// tests, so rows, recorded requests and logged text pile up. Tests therefore use ids and IPs of
// their own for stored rows, and look at requests from a remembered count onwards.
class OperationsTest : public ::testing::Test {
 protected:
  // The services go first, since they were configured with the URL of the log service and the DSN
  // of the database destroyed after them. Resetting a pointer that was never set does nothing.
  static void TearDownTestSuite() {
    services_.clear();
    log_.reset();
    db_.reset();
  }

  void SetUp() override {
    REQUIRE_MYSQL_ENV(env);
    // Kept for Column(), which opens a connection of its own.
    env_ = env;
    if (!db_) db_ = std::make_unique<sqlx::testing::TestDb>(env);
    if (!log_) log_ = std::make_unique<LogServiceFixture>();
    // The fixture outlives each test, so without this a test would start with the reply that the
    // previous one set.
    log_->Answer(200, "{}");
  }

  // The running build/action of `key`, started on first use. Keys: "0", "1"
  // (its database unreachable), "2", "3", "2-down" (its log service unreachable).
  static ActionService& Serve(const std::string& key) {
    // The first use of a key inserts a null pointer, which is then filled; later uses return the
    // same running service.
    auto& s = services_[key];
    if (!s) {
      // stoi stops at the first character that is no digit, so "2-down" gives mode 2.
      int mode = std::stoi(key);
      // With an unreachable database, a mode 1 operation that needed the store could not succeed,
      // so its success shows that it did without.
      std::string dsn = key == "1" ? "action:action@tcp(127.0.0.1:1)/none" : db_->Dsn();
      std::string base = key == "2-down" ? logic::testing::UnreachableUrl("") : log_->Url("");
      s = std::make_unique<ActionService>(mode, dsn, base);
    }
    // ASSERT cannot be used in a function that returns a value, so a service that did not start is
    // reported here and the test goes on.
    EXPECT_TRUE(s->ready()) << s->process().Stderr();
    return *s;
  }

  // The twelve columns of the row `id` (NULL as "NULL"), empty without a row.
  static std::vector<std::string> Row(const std::string& id) {
    std::string cols;
    for (const char* c :
         {"`id`", "`subject_id`", "`subject_name`", "`subject_description`", "`subject_type`",
          "`ip`", "`subject_action`", "`object_id`", "`object_name`", "`object_description`",
          "`request_url`", "`execute_date`"}) {
      // CONCAT_WS leaves out NULL arguments, which would shift the later columns to the left;
      // IFNULL keeps twelve places in the result.
      cols += fmt::format("{}IFNULL({}, 'NULL')", cols.empty() ? "" : ", ", c);
    }
    // CHAR(31) is the byte 0x1f on which the loop below splits. It does not occur in the test
    // data, so a field cannot be cut in two.
    std::string joined = db_->admin().Scalar(
        fmt::format("SELECT CONCAT_WS(CHAR(31), {}) FROM `action` WHERE `id` = '{}'", cols, id));
    std::vector<std::string> out;
    // An existing row yields at least its eleven separators, even with every column empty, so an
    // empty text can only mean that there is no row.
    if (joined.empty()) return out;
    std::size_t from = 0;
    // Empty fields are kept: "a", 0x1f, 0x1f, "c" gives "a" and "" here, and the last field "c" is
    // added after the loop.
    for (std::size_t at; (at = joined.find('\x1f', from)) != std::string::npos; from = at + 1) {
      out.push_back(joined.substr(from, at - from));
    }
    out.push_back(joined.substr(from));
    return out;
  }

  // The first column of every row of `sql`, in the server's order.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    MYSQL* m = mysql_init(nullptr);
    // The query runs only if the connection succeeded. Either failure ends in the same branch,
    // where mysql_error reads the reason from the handle, and the handle is closed on both paths.
    if (!mysql_real_connect(m, env_.host.c_str(), env_.user.c_str(), env_.password.c_str(),
                            db_->name().c_str(), env_.port, nullptr, 0) ||
        mysql_real_query(m, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(m);
    } else if (MYSQL_RES* r = mysql_store_result(m)) {
      while (MYSQL_ROW row = mysql_fetch_row(r)) out.push_back(row[0] ? row[0] : "NULL");
      mysql_free_result(r);
    }
    mysql_close(m);
    return out;
  }

  static std::vector<LogServiceFixture::Recorded> Since(std::size_t seen) {
    auto all = log_->requests();
    // The start is clamped to the end: with five requests and `seen` 3 the last two are returned,
    // with `seen` 5 or more none.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end()};
  }

  // The one request the log service received since `seen`, checked as a
  // forward from build/action to `path`.
  static LogServiceFixture::Recorded OneForward(std::size_t seen, const std::string& path) {
    auto got = Since(seen);
    EXPECT_EQ(got.size(), 1u) << path;
    // The size check above does not stop the function, and back() on an empty vector is undefined;
    // the caller then compares an empty record.
    if (got.empty()) return {};
    const LogServiceFixture::Recorded& r = got.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, path);
    // The count is checked beside the value, so that a header sent twice with the right value is
    // noticed too.
    EXPECT_EQ(r.HeaderCount("X-Source-Ip"), 1u);
    EXPECT_EQ(r.Header("X-Source-Ip"), kSourceIp);
    EXPECT_EQ(r.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(r.Header("Content-Type"), kContentType);
    return r;
  }

  static std::unique_ptr<sqlx::testing::TestDb> db_;
  static std::unique_ptr<LogServiceFixture> log_;
  static std::map<std::string, std::unique_ptr<ActionService>> services_;
  // Belongs to the single test object, unlike the static members, and is set again by each
  // SetUp().
  sqlx::testing::ServerEnv env_;
};

std::unique_ptr<sqlx::testing::TestDb> OperationsTest::db_;
std::unique_ptr<LogServiceFixture> OperationsTest::log_;
std::map<std::string, std::unique_ptr<ActionService>> OperationsTest::services_;

// Success shows in the gRPC status alone: the response keeps its default values, success false and
// code 0, although the row was stored.
TEST_F(OperationsTest, AddInModeZeroStoresTheTwelveFieldsAndAnswersTheEmptyResponse) {
  ActionService& s = Serve("0");
  // Taken before the calls, so that requests recorded for earlier tests do not count.
  std::size_t seen = log_->requests().size();
  auto full = Request<action::AddActionLogRequest>("add0-full", "198.51.100.1", R"({"k":1})");
  action::AddActionLogRequest empty;  // every field empty but the id
  empty.set_id("add0-empty");
  for (const auto& req : {full, empty}) {
    action::AddActionLogResponse out;
    grpc::Status st = s.Add(req, &out);
    ASSERT_TRUE(st.ok()) << st.error_message();
    ExpectAnswer(out, false, 0, "", req.id());
    EXPECT_EQ(Row(req.id()), Fields(req)) << "empty texts are stored as such, not as NULL";
  }
  EXPECT_TRUE(Since(seen).empty()) << "mode 0 never calls the log service";
}

TEST_F(OperationsTest, AddInModeOneForwardsDataAndAnswersFromTheReply) {
  ActionService& s = Serve("1");  // its database is unreachable
  // Values of the wrong JSON type become the field's zero value: the texts "200" and "true" give 0
  // and false, the number 7 an empty message. A fractional code is cut towards zero, -1.5 to -1.
  struct Case {
    std::string reply;
    bool success;
    int64_t code;
    std::string msg;
  } cases[] = {
      {R"({"code":200,"msg":"ok","data":true})", true, 200, "ok"},
      {R"({"code":500,"msg":"失败","data":false})", false, 500, "失败"},
      {R"({"code":"200","data":"true","msg":7})", false, 0, ""},
      {R"({"code":-1.5})", false, -1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    log_->Answer(200, c.reply);
    // The counter makes each payload different, so the wait for the log record below cannot be
    // satisfied by an earlier case.
    std::string data = fmt::format(R"({{"case":{},"who":"张三"}})", n++);
    auto req = Request<action::AddActionLogRequest>("add1", "198.51.100.2", data);
    std::size_t seen = log_->requests().size();
    action::AddActionLogResponse out;
    grpc::Status st = s.Add(req, &out);
    ASSERT_TRUE(st.ok()) << c.reply << ": " << st.error_message();
    ExpectAnswer(out, c.success, c.code, c.msg, c.reply);
    EXPECT_EQ(OneForward(seen, "/add").body, data) << "only the payload is forwarded, unchanged";
    EXPECT_TRUE(s.process().WaitForStdout(Logged(kInfoLabel + data), 5s)) << s.process().Stdout();
  }
}

// Modes 2 and 3 are expected to add alike. The repeated id shows the order of the steps: had the
// forward come before the insert, the log service would have recorded the second request.
TEST_F(OperationsTest, AddInTheBothModesStoresFirstAndForwardsOnlyAfterAStoredRow) {
  log_->Answer(200, R"({"code":200,"msg":"ok","data":true})");
  for (const std::string key : {"2", "3"}) {
    ActionService& s = Serve(key);
    std::string id = "add-both-" + key;
    std::string data = R"({"mode":)" + key + "}";
    auto req = Request<action::AddActionLogRequest>(id, "198.51.100.3", data);
    std::size_t seen = log_->requests().size();
    action::AddActionLogResponse out;
    grpc::Status st = s.Add(req, &out);
    ASSERT_TRUE(st.ok()) << key << ": " << st.error_message();
    ExpectAnswer(out, true, 200, "ok", key);
    EXPECT_EQ(Row(id), Fields(req)) << key;
    EXPECT_EQ(OneForward(seen, "/add").body, data) << key;

    // The same id again: the insert fails and nothing reaches the log service.
    std::string dup_data = R"({"duplicate":)" + key + "}";
    req.set_data(dup_data);
    // Changed so that a row overwritten by the second add would show in the name, which is element
    // 2 of Row().
    req.set_subjectname("changed");
    seen = log_->requests().size();
    st = s.Add(req, &out);
    EXPECT_EQ(st.error_code(), StatusCode::UNKNOWN) << key;
    EXPECT_EQ(st.error_message(),
              fmt::format("Error 1062 (23000): Duplicate entry '{}' for key 'PRIMARY'", id))
        << key;
    EXPECT_TRUE(Since(seen).empty()) << key;
    EXPECT_EQ(Row(id).at(2), "张三 'O\"Brien' " + id) << key << ": the first row stays";

    // A later forwarded call is logged; the refused one wrote no info record.
    std::string marker = R"({"marker":)" + key + "}";
    // The absence of a record proves nothing while output may still be on its way. Once the record
    // of this later call has arrived, one from the earlier refused call should be there as well.
    ASSERT_TRUE(
        s.Add(Request<action::AddActionLogRequest>(id + "-m", "198.51.100.3", marker), &out).ok());
    ASSERT_TRUE(s.process().WaitForStdout(Logged(kInfoLabel + marker), 5s)) << s.process().Stdout();
    EXPECT_EQ(s.process().Stdout().find(Logged(kInfoLabel + dup_data)), std::string::npos) << key;
  }
}

// The insert comes before the forward, so a failed forward fails the call with its row already
// stored.
TEST_F(OperationsTest, AddWithTheLogServiceDownFailsAndKeepsTheRow) {
  ActionService& s = Serve("2-down");
  auto req = Request<action::AddActionLogRequest>("add-down", "198.51.100.4", "{}");
  action::AddActionLogResponse out;
  grpc::Status st = s.Add(req, &out);
  EXPECT_EQ(st.error_code(), StatusCode::UNKNOWN);
  // The port is left open because the unreachable URL is chosen at run time, and the text after
  // the colon because it is the reason of the failed connection.
  EXPECT_TRUE(std::regex_search(st.error_message(),
                                std::regex(R"(^Post "http://127\.0\.0\.1:\d+/add": .+)")))
      << st.error_message();
  EXPECT_EQ(Row("add-down"), Fields(req)) << "nothing is undone";
}

TEST_F(OperationsTest, GetActionLogByIpInModeZeroAnswersTheStoredRowsInTheStoresOrder) {
  ActionService& s = Serve("0");
  const std::string ip = "198.51.100.10";
  // Inserted out of key order; one row has NULL columns.
  db_->admin().Exec(fmt::format(
      "INSERT INTO `action` ({}) VALUES "
      "('ip0-c','s-c','name c',NULL,NULL,'{ip}',NULL,'o-c',NULL,NULL,NULL,NULL),"
      "('ip0-a','s-a','name a','d','t','{ip}','act','o-a','on','od','/u','2024-01-02 03:04:05'),"
      "('ip0-b','s-b','','','','{ip}','','o-b','','','',''),"
      "('ip0-other','s','n','d','t','198.51.100.11','a','o','n','d','u','e')",
      kColumns, fmt::arg("ip", ip)));
  // SQL promises no order without ORDER BY, so the expected order is asked from the server with
  // the same condition instead of being written down here.
  std::vector<std::string> order =
      Column(fmt::format("select `id` from `action` where `ip` = '{}'", ip));
  ASSERT_EQ(order.size(), 3u);

  action::GetActionLogByIpResponse out;
  grpc::Status st = s.ByIp(ip, &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(out.total(), 3);
  ASSERT_EQ(out.data_size(), 3);
  // Proto3 text output leaves out empty strings, so the NULL columns of ip0-c and the empty ones
  // of ip0-b both appear as missing fields. The map is keyed by id because the order is known only
  // at run time.
  std::map<std::string, std::string> want = {
      {"ip0-c",
       "id: \"ip0-c\" subjectId: \"s-c\" subjectName: \"name c\" ip: \"198.51.100.10\" "
       "objectId: \"o-c\""},
      {"ip0-a",
       "id: \"ip0-a\" subjectId: \"s-a\" subjectName: \"name a\" subjectDescription: "
       "\"d\" subjectType: \"t\" ip: \"198.51.100.10\" subjectAction: \"act\" objectId: "
       "\"o-a\" objectName: \"on\" objectDescription: \"od\" requestUrl: \"/u\" "
       "executeDate: \"2024-01-02 03:04:05\""},
      {"ip0-b", "id: \"ip0-b\" subjectId: \"s-b\" ip: \"198.51.100.10\" objectId: \"o-b\""},
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.data(i).id(), order[i]);
    EXPECT_EQ(out.data(i).ShortDebugString(), want[order[i]]);
  }

  // Emptied so that the three rows of the first query cannot be taken for this one's answer.
  out.Clear();
  st = s.ByIp("203.0.113.99", &out);
  ASSERT_TRUE(st.ok()) << "no row is a normal answer: " << st.error_message();
  EXPECT_EQ(out.total(), 0);
  EXPECT_EQ(out.data_size(), 0);
}

// The local time now as the query document writes it.
std::string LocalNow() {
  // Fixed widths from year down to second make the order of two such texts the order of their
  // times, which the query test relies on when it compares strings.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST_F(OperationsTest, GetActionLogByIpInTheOtherModesAsksOnlyTheLogService) {
  // Covers loose replies: key case does not matter ("Id", "IP"), null leaves the field empty and
  // the unknown "extra" is ignored. The second row has both "subjectId" and "SubjectId", and the
  // value of the latter is expected.
  const std::string rows =
      R"({"code":200,"data":{"total":2,"rows":[)"
      R"({"Id":"r1","subjectId":"s1","IP":"198.51.100.20","objectName":null,"data":"{\"k\":1}","extra":5},)"
      R"({"id":"r2","subjectId":"lower","SubjectId":"S2"}]}})";
  const std::string want[] = {
      R"(id: "r1" subjectId: "s1" ip: "198.51.100.20" data: "{\"k\":1}")",
      R"(id: "r2" subjectId: "S2")",
  };
  for (const std::string key : {"1", "2"}) {  // mode 2: the database holds rows of this IP
    ActionService& s = Serve(key);
    if (key == "2") {
      // A row that a look into the store would find for the same IP. Since exactly the log
      // service's two rows are expected, its appearance in the answer would fail the test.
      db_->admin().Exec(fmt::format(
          "INSERT INTO `action` ({}) VALUES ('db-row','s','n','d','t','198.51.100.20','a','o','n',"
          "'d','u','e')",
          kColumns));
    }
    log_->Answer(200, rows);
    std::size_t seen = log_->requests().size();
    // Taken directly before and after the call, so the end time that the service puts into its
    // query must lie between the two.
    std::string before = LocalNow();
    action::GetActionLogByIpResponse out;
    grpc::Status st = s.ByIp("198.51.100.20", &out);
    std::string after = LocalNow();
    ASSERT_TRUE(st.ok()) << key << ": " << st.error_message();
    EXPECT_EQ(out.total(), 2) << key;
    ASSERT_EQ(out.data_size(), 2) << key;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.data(i).ShortDebugString(), want[i]) << key;

    std::string body = OneForward(seen, "/query").body;
    std::smatch m;
    // Matches the whole body, so the order of the keys and the fixed start time are checked as
    // well; the group captures the end time. The last piece uses the delimiter `re` because its
    // text contains a parenthesis followed by a quote, which would end a plain raw string.
    ASSERT_TRUE(std::regex_match(
        body, m,
        std::regex(R"(\{"query":\{"from":"2023-12-20 00:00:00","isBatchQuery":false,)"
                   R"("queryConditions":\[\{"fieldName":"Ip","fieldValue":"198\.51\.100\.20",)"
                   R"re("operator":"equal"\}\],"to":"([^"]*)"\}\})re")))
        << body;
    // Equality is allowed, as the texts have whole seconds and a quick call often starts and ends
    // within one.
    EXPECT_LE(before, m[1].str());
    EXPECT_GE(after, m[1].str());
  }
}

TEST_F(OperationsTest, GetActionLogByIpFailuresFromTheLogServiceReachTheCaller) {
  ActionService& s = Serve("1");
  // Three kinds of failure: missing or null data is answered as an empty result; wrongly typed
  // fields are collected over the rows, here from rows 0 and 2 while the null row 1 adds no error;
  // and a reply of another shape, such as an array in place of an object, ends as INTERNAL.
  struct Case {
    std::string reply;
    StatusCode code;
    std::string message;  // a prefix when `prefix`
    bool prefix = false;
  } cases[] = {
      {R"({"code":200,"msg":"ok"})", StatusCode::UNKNOWN, "201 - 查询结果为空"},
      {R"({"code":200,"data":null})", StatusCode::UNKNOWN, "201 - 查询结果为空"},
      {R"({"data":{"rows":[{"id":7},null,{"Ip":true}]}})", StatusCode::UNKNOWN,
       "2 error(s) decoding:\n\n"
       "* '[0].Id' expected type 'string', got unconvertible type 'float64'\n"
       "* '[2].Ip' expected type 'string', got unconvertible type 'bool'"},
      {R"({"data":[1,2]})", StatusCode::INTERNAL, "panic: ", true},
      {R"([])", StatusCode::INTERNAL, "panic: ", true},
  };
  for (const Case& c : cases) {
    log_->Answer(200, c.reply);
    action::GetActionLogByIpResponse out;
    grpc::Status st = s.ByIp("198.51.100.21", &out);
    EXPECT_EQ(st.error_code(), c.code) << c.reply;
    if (c.prefix) {
      // rfind with position 0 tries the start of the text only, so this tests for a prefix.
      EXPECT_EQ(st.error_message().rfind(c.message, 0), 0u)
          << c.reply << ": " << st.error_message();
    } else {
      EXPECT_EQ(st.error_message(), c.message) << c.reply;
    }
  }
  // The process survives the internal failures.
  log_->Answer(200, R"({"data":{"total":1}})");
  action::GetActionLogByIpResponse out;
  grpc::Status st = s.ByIp("198.51.100.21", &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  // The total is taken from the reply and not counted from the rows: it is 1 here although the
  // reply has no rows, which is no failure either.
  EXPECT_EQ(out.total(), 1);
  EXPECT_EQ(out.data_size(), 0);
}

TEST_F(OperationsTest, UpdateInModeZeroRewritesTheRowAndIgnoresAnAbsentId) {
  ActionService& s = Serve("0");
  action::AddActionLogResponse added;
  ASSERT_TRUE(
      s.Add(Request<action::AddActionLogRequest>("upd0", "198.51.100.30", ""), &added).ok());
  // Counted after the add, so the check at the end covers the two updates.
  std::size_t seen = log_->requests().size();

  auto req = Request<action::UpdateActionLogRequest>("upd0", "198.51.100.31", R"({"u":1})");
  // These fields and the IP differ from what the add stored, so a column that the update left out
  // would keep its old value and fail the comparison of rows.
  req.set_subjectid("new-subject");
  req.set_subjectname("李四");
  req.set_objectdescription("now described");
  req.set_executedate("2025-01-01 00:00:00");
  action::UpdateActionLogResponse out;
  grpc::Status st = s.Update(req, &out);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ExpectAnswer(out, false, 0, "", "upd0");
  EXPECT_EQ(Row("upd0"), Fields(req));

  // Counted before the update of the absent id, so that a row inserted under whatever id would
  // show as well.
  std::string count = db_->admin().Scalar("SELECT COUNT(*) FROM `action`");
  req.set_id("upd0-absent");
  st = s.Update(req, &out);
  ASSERT_TRUE(st.ok()) << "an absent id is no failure: " << st.error_message();
  ExpectAnswer(out, false, 0, "", "upd0-absent");
  EXPECT_TRUE(Row("upd0-absent").empty()) << "update never adds a row";
  EXPECT_EQ(db_->admin().Scalar("SELECT COUNT(*) FROM `action`"), count);
  EXPECT_TRUE(Since(seen).empty()) << "mode 0 never calls the log service";
}

TEST_F(OperationsTest, UpdateInModeOneSucceedsExactlyOnCode200) {
  ActionService& s = Serve("1");
  // Only the code decides, not `data`: 200 with data false succeeds and 201 with data true fails.
  // It is cut to an integer first, so 200.7 counts as 200 while the record shows 200.7. The text
  // "200" is no number and gives code 0, and a missing code is logged as <nil>.
  struct Case {
    std::string reply;
    bool success;
    int64_t code;
    std::string msg;
    std::string code_text, code_kind;  // the two extra records
  } cases[] = {
      {R"({"code":200,"msg":"done","data":false})", true, 200, "done", "200", "float64"},
      {R"({"code":200.7})", true, 200, "", "200.7", "float64"},
      {R"({"code":201,"msg":"no","data":true})", false, 201, "no", "201", "float64"},
      {R"({"code":"200","msg":"text"})", false, 0, "text", "200", "string"},
      {R"({"msg":"none"})", false, 0, "none", "<nil>", "<nil>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    log_->Answer(200, c.reply);
    std::string data = fmt::format(R"({{"update":{}}})", n++);
    auto req = Request<action::UpdateActionLogRequest>("upd1", "198.51.100.32", data);
    std::size_t seen = log_->requests().size();
    // Earlier cases log the same label and often the same type, so the search must start behind
    // their output.
    std::size_t out_before = s.process().Stdout().size();
    action::UpdateActionLogResponse out;
    grpc::Status st = s.Update(req, &out);
    ASSERT_TRUE(st.ok()) << c.reply << ": " << st.error_message();
    ExpectAnswer(out, c.success, c.code, c.msg, c.reply);
    EXPECT_EQ(OneForward(seen, "/update").body, data);

    // Both extra records carry this label, the first with the value of the code and the second
    // with its type.
    const std::string label = "请求返回的结果为111：";
    ASSERT_TRUE(WaitForLog(s.process(), out_before, Logged(label + c.code_kind)))
        << s.process().Stdout();
    std::string log = s.process().Stdout().substr(out_before);
    // Each search starts from the previous hit, which checks the order as well: the payload, then
    // the value, then the type.
    std::size_t first = log.find(Logged(kInfoLabel + data));
    std::size_t text = log.find(Logged(label + c.code_text), first);
    // One character further on, so that in the last case, where value and type are both <nil>, one
    // record cannot be counted for both.
    std::size_t kind = log.find(Logged(label + c.code_kind), text + 1);
    EXPECT_NE(first, std::string::npos) << c.reply << log;
    EXPECT_NE(text, std::string::npos) << c.reply << log;
    EXPECT_NE(kind, std::string::npos) << c.reply << log;
  }
}

}  // namespace
