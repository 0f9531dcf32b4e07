// AddActionLog and UpdateActionLog against a fake store and a recording log
// service.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cmd/action/rpc/internal/logic/addactionloglogic.h"
#include "cmd/action/rpc/internal/logic/testing/fakestore.h"
#include "cmd/action/rpc/internal/logic/testing/logcapture.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "cmd/action/rpc/internal/logic/updateactionloglogic.h"
#include "common/err/panic.h"

namespace logic {
namespace {

using testing::CaptureOutput;
using testing::LogRecord;

// Prefixes of the info records, compared exactly. Add and Update both log kParams followed by the
// request's data; only Update logs kResult.
constexpr char kParams[] = "请求接口的参数为：";
constexpr char kResult[] = "请求返回的结果为111：";

// A template because the add and update requests are separate types with the same setters. Except
// for data, the values must stay in step with ExpectedRecord.
template <typename Req>
Req FullRequest(const std::string& data) {
  Req r;
  r.set_id("a-1");
  r.set_subjectid("u-7");
  r.set_subjectname("alice");
  r.set_subjectdescription("");
  r.set_subjecttype("user");
  r.set_ip("192.0.2.1");
  r.set_subjectaction("login");
  r.set_objectid("o-9");
  r.set_objectname("console");
  r.set_objectdescription("admin console");
  r.set_requesturl("/login");
  r.set_executedate("2024-05-06 07:08:09");
  r.set_data(data);
  return r;
}

// The row both store calls must receive for FullRequest. An empty string is still a valid value,
// not a null, as the description p("") shows; the two object and subject ids and the record id are
// plain strings. The request's data has no column here, since it goes only to the log service.
model::Action ExpectedRecord() {
  auto p = [](const char* s) { return model::NullString{s, true}; };
  return {"a-1",        "u-7",
          p("alice"),   p(""),
          p("user"),    p("192.0.2.1"),
          p("login"),   "o-9",
          p("console"), p("admin console"),
          p("/login"),  p("2024-05-06 07:08:09")};
}

// Runs the logic classes against a fake store and a local HTTP server that share one service
// context. Tests start in mode 1, forwarding only, and call Configure again to change that.
class ForwardingTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(1); }
  // Installs a new store, so its call count, rows and injected errors start afresh. The server is
  // kept, and with it the requests recorded so far, which is why tests that loop over modes
  // compare Forwarded() with an earlier value.
  void Configure(int64_t mode) {
    store_ = std::make_shared<testing::FakeStore>();
    // The fixture and the context share the store, so a test can inject errors and read back rows
    // through store_.
    svc_.ActionModel = store_;
    svc_.Storage = svc::StorageModeOf(mode);
    auto& t = svc_.Config.ThirdPartServerInfo;
    t.AddUrl = server_.Url("/log/add");
    t.UpdateUrl = server_.Url("/log/update");
    t.QueryUrl = server_.Url("/log/query");
    t.PostMethod = "POST";
    t.XSourceIp = "198.51.100.7";
    t.ContentType = "application/json;charset=utf-8";
  }
  std::size_t Forwarded() const { return server_.requests().size(); }

  // Makes one call on a fresh logic object with the log output captured. When records is given it
  // is overwritten, not appended to, so one vector can serve several calls in a row.
  common::Error Add(const action::AddActionLogRequest& in, action::AddActionLogResponse* out,
                    std::vector<LogRecord>* records = nullptr) {
    CaptureOutput cap;
    common::Error err = AddActionLogLogic(common::Context(), svc_).AddActionLog(in, out);
    auto c = cap.Stop();
    if (records) *records = c.records;
    return err;
  }
  // The counterpart of Add for UpdateActionLog, with the same treatment of records.
  common::Error Update(const action::UpdateActionLogRequest& in,
                       action::UpdateActionLogResponse* out,
                       std::vector<LogRecord>* records = nullptr) {
    CaptureOutput cap;
    common::Error err = UpdateActionLogLogic(common::Context(), svc_).UpdateActionLog(in, out);
    auto c = cap.Stop();
    if (records) *records = c.records;
    return err;
  }

  testing::LogServiceFixture server_;
  std::shared_ptr<testing::FakeStore> store_;
  svc::ServiceContext svc_;
};

// Mode 0 stores only, 1 forwards only, every other value does both.
struct ModeCase {
  int64_t mode;
  bool stores;
  bool forwards;
};
// The values -1, 3 and 5 pin the fallback: a number outside 0 to 2 is accepted and means both
// steps, not an error.
const ModeCase kModes[] = {{0, true, false}, {1, false, true}, {2, true, true},
                           {3, true, true},  {-1, true, true}, {5, true, true}};

TEST_F(ForwardingTest, AddFollowsTheStorageMode) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.mode);
    Configure(m.mode);
    std::size_t before = Forwarded();
    server_.Answer(200, R"({"code":200,"msg":"ok","data":true})");
    action::AddActionLogResponse out;
    // In mode 0 no reply fills the response, so the zero size expected below also proves that this
    // old value was cleared.
    out.set_msg("stale");
    ASSERT_TRUE(Add(FullRequest<action::AddActionLogRequest>(R"({"k":"v"})"), &out).ok());
    // Comparing the whole vector checks the row's content and that it was inserted once, or not at
    // all in mode 1.
    EXPECT_EQ(store_->inserted, m.stores ? std::vector<model::Action>{ExpectedRecord()}
                                         : std::vector<model::Action>{});
    EXPECT_EQ(store_->calls, m.stores ? 1 : 0);
    ASSERT_EQ(Forwarded() - before, m.forwards ? 1u : 0u);
    if (m.forwards) {
      auto req = server_.requests().back();
      EXPECT_EQ(req.path, "/log/add");
      EXPECT_EQ(req.body, R"({"k":"v"})");
      EXPECT_EQ(req.Header("X-Source-Ip"), "198.51.100.7");
      EXPECT_EQ(req.Header("Content-Type"), "application/json;charset=utf-8");
      EXPECT_TRUE(out.success());
      EXPECT_EQ(out.code(), 200);
      EXPECT_EQ(out.msg(), "ok");
    } else {
      EXPECT_EQ(out.ByteSizeLong(), 0u);  // success false, msg empty, code 0
    }
  }
}

TEST_F(ForwardingTest, UpdateFollowsTheStorageMode) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.mode);
    Configure(m.mode);
    std::size_t before = Forwarded();
    // The reply has no data member, yet success is expected below: Update derives it from code
    // 200, whereas Add reads data.
    server_.Answer(200, R"({"code":200,"msg":"ok"})");
    action::UpdateActionLogResponse out;
    ASSERT_TRUE(Update(FullRequest<action::UpdateActionLogRequest>("payload"), &out).ok());
    EXPECT_EQ(store_->updated, m.stores ? std::vector<model::Action>{ExpectedRecord()}
                                        : std::vector<model::Action>{});
    EXPECT_EQ(store_->calls, m.stores ? 1 : 0);
    ASSERT_EQ(Forwarded() - before, m.forwards ? 1u : 0u);
    if (m.forwards) {
      EXPECT_EQ(server_.requests().back().path, "/log/update");
      EXPECT_EQ(server_.requests().back().body, "payload");
      EXPECT_TRUE(out.success());
      EXPECT_EQ(out.code(), 200);
    } else {
      EXPECT_EQ(out.ByteSizeLong(), 0u);
    }
  }
}

TEST_F(ForwardingTest, StoreFailureInBothModeStopsBeforeTheLogService) {
  Configure(2);
  // Add meets only insert_err and Update only update_err, so both can be set up front.
  store_->insert_err = common::Error::New("Error 1062: Duplicate entry");
  store_->update_err = common::Error::New("driver: bad connection");
  action::AddActionLogResponse add_out;
  std::vector<LogRecord> records;
  common::Error err = Add(FullRequest<action::AddActionLogRequest>("x"), &add_out, &records);
  // The store's error must come back unchanged, not wrapped or replaced.
  EXPECT_TRUE(err == store_->insert_err);
  // Even the kParams record is absent. InsertLog writes it before its exchange, so the forwarding
  // step never began.
  EXPECT_TRUE(records.empty());
  action::UpdateActionLogResponse upd_out;
  err = Update(FullRequest<action::UpdateActionLogRequest>("x"), &upd_out, &records);
  EXPECT_TRUE(err == store_->update_err);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(Forwarded(), 0u);
}

// The log service's place is taken before the database step: a refusal
// stores nothing, and every call gives its place back.
TEST_F(ForwardingTest, BusyLogServiceRefusesBeforeTheStoreStep) {
  // Mode 0 is left out because it forwards nothing. Mode 2 is the case that shows the order, since
  // a store call made before the refusal would be counted.
  for (int64_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Configure(mode);
    // With a capacity of one, a single held place makes the bulkhead full.
    svc_.LogServiceExchanges = svc::NewLogServiceBulkhead(1);
    const std::size_t before = Forwarded();
    const common::Error& busy = svc_.LogServiceExchanges->refusal();
    std::vector<LogRecord> refused = {{"error", busy.text()}};
    {
      // Held to the end of this block, where its destructor frees the only place and lets the
      // later calls in.
      common::Bulkhead::Place taken = svc_.LogServiceExchanges->TryEnter();
      action::AddActionLogResponse add_out;
      std::vector<LogRecord> records;
      EXPECT_TRUE(Add(FullRequest<action::AddActionLogRequest>("{}"), &add_out, &records) == busy);
      // One error record and no kParams record: the refusal is logged, but InsertLog is not
      // reached.
      EXPECT_EQ(records, refused);
      action::UpdateActionLogResponse upd_out;
      EXPECT_TRUE(Update(FullRequest<action::UpdateActionLogRequest>("{}"), &upd_out, &records) ==
                  busy);
      EXPECT_EQ(records, refused);
      EXPECT_EQ(store_->calls, 0);
      EXPECT_EQ(Forwarded(), before);
    }
    action::AddActionLogResponse add_out;
    // The Update below can get in only if this call has given the single place back.
    ASSERT_TRUE(Add(FullRequest<action::AddActionLogRequest>("{}"), &add_out).ok());
    action::UpdateActionLogResponse upd_out;
    ASSERT_TRUE(Update(FullRequest<action::UpdateActionLogRequest>("{}"), &upd_out).ok());
    // In mode 2 the insert and the update count one call each; the refused calls above added none.
    EXPECT_EQ(store_->calls, mode == 2 ? 2 : 0);
    EXPECT_EQ(svc_.LogServiceExchanges->in_use(), 0);
  }
}

// A failure after the stored row is that failure, never the retryable
// refusal that promises nothing ran.
TEST_F(ForwardingTest, LogServiceDownInBothModeFailsAfterTheStoreStep) {
  Configure(2);
  // Only the URLs change, so the store step still succeeds and the failure comes from the exchange
  // itself.
  svc_.Config.ThirdPartServerInfo.AddUrl = testing::UnreachableUrl("/log/add");
  svc_.Config.ThirdPartServerInfo.UpdateUrl = svc_.Config.ThirdPartServerInfo.AddUrl;
  action::AddActionLogResponse add_out;
  std::vector<LogRecord> records;
  common::Error err = Add(FullRequest<action::AddActionLogRequest>("{}"), &add_out, &records);
  ASSERT_FALSE(err.ok());
  // A client that took this for the refusal and retried would send a row that is already stored.
  EXPECT_NE(err.status_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(store_->inserted.size(), 1u);  // the row stays
  // The data is logged before the exchange is tried, so the kParams record comes first and the
  // failure's text second.
  EXPECT_EQ(records,
            (std::vector<LogRecord>{{"info", std::string(kParams) + "{}"}, {"error", err.text()}}));

  action::UpdateActionLogResponse upd_out;
  err = Update(FullRequest<action::UpdateActionLogRequest>("{}"), &upd_out, &records);
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.status_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(store_->updated.size(), 1u);
  EXPECT_EQ(records,
            (std::vector<LogRecord>{{"info", std::string(kParams) + "{}"}, {"error", err.text()}}));
}

TEST_F(ForwardingTest, AddReadsCodeMsgAndDataByKind) {
  // The expected code for 1e30, which is too large for int64_t. Converting such a double with a
  // plain cast is undefined in C++, so the result has to be clamped.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Each row gives a reply and the response it must produce. A member of the wrong kind leaves its
  // field at the default, so "data":"true" and "data":1 both give success false. Fractions are cut
  // toward zero: 200.9 gives 200 and -1.5 gives -1. Of two msg members the last wins, giving "b".
  struct Case {
    int status;
    const char* reply;
    int64_t code;
    const char* msg;
    bool success;
  } cases[] = {
      {200, R"({"code":200,"msg":"ok","data":true})", 200, "ok", true},
      {200, R"({"code":"200","msg":5,"data":"true"})", 0, "", false},
      {200, R"({"code":200.9,"data":true})", 200, "", true},
      {200, R"({"code":-1.5})", -1, "", false},
      {200, R"({"code":500,"msg":"failed","data":false})", 500, "failed", false},
      {200, R"({"code":null,"msg":null,"data":null})", 0, "", false},
      {200, R"({"code":1e30,"msg":["x"],"data":{"ok":true}})", kMax, "", false},
      {200, R"({"code":2e2,"msg":"a","msg":"b","data":1})", 200, "b", false},
      {500, R"({"code":200,"data":true})", 200, "", true},
      {200, R"({})", 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.Answer(c.status, c.reply);
    action::AddActionLogResponse out;
    std::vector<LogRecord> records;
    // The call is ok in every row, including HTTP status 500 and code 500: the service's verdict
    // travels in the response, not in the error.
    ASSERT_TRUE(Add(FullRequest<action::AddActionLogRequest>("d"), &out, &records).ok());
    EXPECT_EQ(out.code(), c.code);
    EXPECT_EQ(out.msg(), c.msg);
    EXPECT_EQ(out.success(), c.success);
    // Add logs the request's data but nothing about the reply.
    EXPECT_EQ(records, (std::vector<LogRecord>{{"info", std::string(kParams) + "d"}}));
  }
}

TEST_F(ForwardingTest, UpdateWritesTheCodeRecordsAndSucceedsOn200) {
  // code_text and code_kind are what Update logs about the reply's code. A missing code and a null
  // one both read <nil>. The string "200" logs the same text as the number and differs only in
  // kind, but yields code 0 and no success. 200.7 is logged whole, then cut to 200, which counts
  // as success. A million is logged as 1e+06 though the response holds 1000000, and an object's
  // keys are printed sorted, a before b.
  struct Case {
    const char* reply;
    int64_t code;
    bool success;
    const char* code_text;
    const char* code_kind;
  } cases[] = {
      {R"({"code":200,"msg":"ok"})", 200, true, "200", "float64"},
      {R"({"code":200.7})", 200, true, "200.7", "float64"},
      {R"({"code":"200"})", 0, false, "200", "string"},
      {R"({})", 0, false, "<nil>", "<nil>"},
      {R"({"code":null})", 0, false, "<nil>", "<nil>"},
      {R"({"code":201,"data":true})", 201, false, "201", "float64"},
      {R"({"code":1000000})", 1000000, false, "1e+06", "float64"},
      {R"({"code":true})", 0, false, "true", "bool"},
      {R"({"code":{"b":[1,"x"],"a":null}})", 0, false, "map[a:<nil> b:[1 x]]", "map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.Answer(200, c.reply);
    action::UpdateActionLogResponse out;
    std::vector<LogRecord> records;
    ASSERT_TRUE(Update(FullRequest<action::UpdateActionLogRequest>("d"), &out, &records).ok());
    EXPECT_EQ(out.code(), c.code);
    EXPECT_EQ(out.success(), c.success);
    // The order matters: data, code text, code kind, then a record with the bare prefix. That last
    // one stays bare even in the first row, whose reply has a msg.
    std::vector<LogRecord> want = {{"info", std::string(kParams) + "d"},
                                   {"info", std::string(kResult) + c.code_text},
                                   {"info", std::string(kResult) + c.code_kind},
                                   {"info", kResult}};
    EXPECT_EQ(records, want);
  }
  // The table does not check msg, so one more call does.
  server_.Answer(200, R"({"code":200,"msg":"updated"})");
  action::UpdateActionLogResponse out;
  ASSERT_TRUE(Update(FullRequest<action::UpdateActionLogRequest>("d"), &out).ok());
  EXPECT_EQ(out.msg(), "updated");
}

TEST_F(ForwardingTest, EmptyDataPostsAnEmptyBody) {
  server_.Answer(200, R"({"code":400,"msg":"empty body"})");
  action::AddActionLogResponse out;
  std::vector<LogRecord> records;
  // A default request has empty data. It is still posted, and the service's 400 arrives as the
  // response's code while the call itself is ok.
  ASSERT_TRUE(Add(action::AddActionLogRequest(), &out, &records).ok());
  EXPECT_EQ(server_.requests().back().body, "");
  EXPECT_EQ(out.code(), 400);
  EXPECT_EQ(records, (std::vector<LogRecord>{{"info", kParams}}));
}

TEST_F(ForwardingTest, ReplyThatIsNotAnObjectIsAnInternalFailure) {
  // Valid JSON, but an array, so there are no members to read.
  server_.Answer(200, "[1,2]");
  // Captured here and not through Add and Update, because an exception would leave those helpers
  // before they copy the records out.
  CaptureOutput cap;
  action::AddActionLogResponse add_out;
  EXPECT_THROW((void)AddActionLogLogic(common::Context(), svc_)
                   .AddActionLog(FullRequest<action::AddActionLogRequest>("d"), &add_out),
               common::Panic);
  action::UpdateActionLogResponse upd_out;
  EXPECT_THROW((void)UpdateActionLogLogic(common::Context(), svc_)
                   .UpdateActionLog(FullRequest<action::UpdateActionLogRequest>("d"), &upd_out),
               common::Panic);
  // Each call logs its data and nothing more: the panic leaves no error record, and Update does
  // not get as far as its kResult records.
  auto records = cap.Stop().records;
  EXPECT_EQ(records, (std::vector<LogRecord>{{"info", std::string(kParams) + "d"},
                                             {"info", std::string(kParams) + "d"}}));
}

TEST_F(ForwardingTest, ExchangeIgnoresTheCallsDeadline) {
  server_.Handle([](const httplib::Request&, httplib::Response& res) {
    // Longer than the 50 ms timeout below, so the deadline passes while the exchange is waiting
    // for its reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(R"({"code":200,"data":true})", "application/json");
  });
  common::Context ctx = common::Context().WithTimeout(std::chrono::milliseconds(50));
  action::AddActionLogResponse out;
  CaptureOutput cap;
  // Called directly because the Add helper passes a context without a deadline.
  common::Error err = AddActionLogLogic(ctx, svc_).AddActionLog(
      FullRequest<action::AddActionLogRequest>("d"), &out);
  cap.Stop();
  ASSERT_TRUE(err.ok()) << err.text();
  // Confirms that the deadline had really expired; without this the success above would prove
  // nothing.
  EXPECT_TRUE(ctx.Err());
  EXPECT_TRUE(out.success());
}

}  // namespace
}  // namespace logic
