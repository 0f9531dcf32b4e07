// GetActionLogByIp: database branch, log service branch, the query document
// and the row decoder.
#include "cmd/action/rpc/internal/logic/getactionlogbyiplogic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cmd/action/rpc/internal/logic/ipquery.h"
#include "cmd/action/rpc/internal/logic/replylimits.h"
#include "cmd/action/rpc/internal/logic/rowdecoder.h"
#include "cmd/action/rpc/internal/logic/testing/fakestore.h"
#include "cmd/action/rpc/internal/logic/testing/logcapture.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "common/err/panic.h"

namespace logic {
namespace {

using testing::CaptureOutput;
using testing::LogRecord;

// Runs the operation against a fake store and a log service fixture, both reached through one
// service context, so a test can look at either side to see which branch was taken.
class ByIpTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(1); }
  // Mode 0 selects the database, and the other modes used here select the log service. Each call
  // installs a fresh FakeStore, dropping its earlier answers and counts, while the requests
  // recorded by server_ stay.
  void Configure(int64_t mode) {
    store_ = std::make_shared<testing::FakeStore>();
    svc_.ActionModel = store_;
    svc_.Storage = svc::StorageModeOf(mode);
    auto& t = svc_.Config.ThirdPartServerInfo;
    t.QueryUrl = server_.Url("/log/query");
    t.PostMethod = "POST";
    t.XSourceIp = "198.51.100.7";
    t.ContentType = "application/json";
  }
  // Capturing starts before the logic object and its logger are made, so whatever the call logs is
  // seen. *records is replaced, not appended to, and only when the call returns rather than
  // throws.
  common::Error Query(const std::string& ip, action::GetActionLogByIpResponse* out,
                      std::vector<LogRecord>* records = nullptr) {
    action::GetActionLogByIpRequest in;
    in.set_ip(ip);
    CaptureOutput cap;
    common::Error err = GetActionLogByIpLogic(common::Context(), svc_).GetActionLogByIp(in, out);
    auto c = cap.Stop();
    if (records) *records = c.records;
    return err;
  }
  // Answers `reply` and runs a query that must succeed.
  action::GetActionLogByIpResponse Answered(const std::string& reply) {
    server_.Answer(200, reply);
    action::GetActionLogByIpResponse out;
    std::vector<LogRecord> records;
    common::Error err = Query("192.0.2.1", &out, &records);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_TRUE(err.ok()) << err.text();
    EXPECT_TRUE(records.empty());
    return out;
  }

  testing::LogServiceFixture server_;
  std::shared_ptr<testing::FakeStore> store_;
  svc::ServiceContext svc_;
};

TEST_F(ByIpTest, DatabaseBranchConvertsTheStoresRecordsInOrder) {
  Configure(0);
  auto p = [](const char* s) { return model::NullString{s, true}; };
  model::NullString null;
  // The first record mixes values with NULLs, the second is mostly NULL, and the third holds empty
  // texts that are not NULL.
  store_->by_ip = {
      {"1", "s1", p("n1"), null, p("t"), p("192.0.2.1"), p("a"), "o1", null, p(""), p("/u"),
       p("2024-01-01")},
      {"2", "s2", null, null, null, null, null, "o2", p("on"), null, null, null},
      {"3", "s3", p(""), p(""), p(""), p(""), p(""), "o3", p(""), p(""), p(""), p("")},
  };
  action::GetActionLogByIpResponse out;
  ASSERT_TRUE(Query("192.0.2.1", &out).ok());
  EXPECT_EQ(store_->asked_ips, std::vector<std::string>{"192.0.2.1"});
  // The database branch must not contact the log service at all.
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_EQ(out.total(), 3);
  ASSERT_EQ(out.data_size(), 3);
  EXPECT_EQ(out.data(0).id(), "1");
  EXPECT_EQ(out.data(0).subjectname(), "n1");
  EXPECT_EQ(out.data(0).subjectdescription(), "");
  EXPECT_EQ(out.data(0).ip(), "192.0.2.1");
  EXPECT_EQ(out.data(0).objectname(), "");  // NULL reads as empty
  EXPECT_EQ(out.data(0).requesturl(), "/u");
  EXPECT_EQ(out.data(0).executedate(), "2024-01-01");
  EXPECT_EQ(out.data(1).objectid(), "o2");
  EXPECT_EQ(out.data(1).objectname(), "on");
  EXPECT_EQ(out.data(2).id(), "3");
  // The stored records have nothing to put in this field, so it stays empty in this branch.
  for (const auto& m : out.data()) EXPECT_EQ(m.data(), "");

  // out still holds three entries from the call above, so the zeros below also show that an answer
  // replaces the old content instead of adding to it.
  store_->by_ip.clear();
  ASSERT_TRUE(Query("203.0.113.5", &out).ok());
  EXPECT_EQ(out.total(), 0);
  EXPECT_EQ(out.data_size(), 0);

  store_->by_ip_err = common::Error::New("sql: connection refused");
  // The store's error comes back unchanged, with nothing wrapped around it.
  EXPECT_TRUE(Query("x", &out) == store_->by_ip_err);
}

TEST_F(ByIpTest, LogServiceBranchPostsTheQueryDocument) {
  for (int64_t mode : {1, 2, -3}) {
    Configure(mode);
    Answered(R"({"data":{"total":0,"rows":[]}})");
    // Configure has just made a new store, so the count covers this mode alone.
    EXPECT_EQ(store_->calls, 0);
  }
  auto reqs = server_.requests();
  // One request for each mode, as the fixture keeps its record across Configure.
  ASSERT_EQ(reqs.size(), 3u);
  // "to" is the time of the call, so only its shape can be matched here; IpQueryDocumentTest
  // checks an exact value.
  const std::regex doc(
      R"(\{"query":\{"from":"2023-12-20 00:00:00","isBatchQuery":false,)"
      R"("queryConditions":\[\{"fieldName":"Ip","fieldValue":"192\.0\.2\.1","operator":"equal"\}\],)"
      R"("to":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"\}\})");
  EXPECT_TRUE(std::regex_match(reqs[0].body, doc)) << reqs[0].body;
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/log/query");
  EXPECT_EQ(reqs[0].Header("X-Source-Ip"), "198.51.100.7");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
}

TEST(IpQueryDocumentTest, ExactDocumentInLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text that getenv points to.
  std::string saved = old_tz ? old_tz : "";
  // POSIX gives the offset to add to local time to reach UTC, hence the minus sign for a zone
  // ahead of it.
  setenv("TZ", "EET-2", 1);  // two hours east of UTC, no daylight saving
  tzset();
  using namespace std::chrono;
  // 05:08:09.999 UTC must print as 07:08:09: two hours are added and the milliseconds are dropped,
  // not rounded up.
  auto t = sys_days{year{2024} / 5 / 6} + hours{5} + minutes{8} + seconds{9} + milliseconds{999};
  std::string got = IpQueryDocument("192.0.2.1", time_point_cast<system_clock::duration>(t));
  std::string escaped = IpQueryDocument("<a>&\"\\\n\x01\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9\xFF", t);
  // An unset TZ differs from an empty one, so it is unset again rather than restored as "".
  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  EXPECT_EQ(
      got,
      R"({"query":{"from":"2023-12-20 00:00:00","isBatchQuery":false,"queryConditions":)"
      R"([{"fieldName":"Ip","fieldValue":"192.0.2.1","operator":"equal"}],"to":"2024-05-06 07:08:09"}})");
  EXPECT_NE(escaped.find(R"("fieldValue":"\u003ca\u003e\u0026\"\\\n\u0001\u2028\u2029)"
                         "\xC3\xA9"
                         R"(\ufffd","operator")"),
            std::string::npos)
      << escaped;
}

TEST_F(ByIpTest, TotalAndRowsDecideTheEntries) {
  const std::string r1 = R"({"id":"1","subjectId":"s1","ip":"192.0.2.1","data":"d1"})";
  // Spells its names in other cases than the first row does, so both rows also exercise name
  // matching.
  const std::string r2 = R"({"Id":"2","OBJECTNAME":"o2","executeDate":"2024-05-06"})";
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  // Each case gives the "data" member, the total expected in the answer and the number of entries.
  // An empty list still lets the total make entries (2.9 gives 2), whereas no list, or something
  // else in its place, gives none.
  struct Case {
    std::string data;
    int32_t total;
    int entries;
  } cases[] = {
      {R"({"total":2,"rows":[)" + r1 + "," + r2 + "]}", 2, 2},
      {R"({"total":5,"rows":[)" + r1 + "," + r2 + "]}", 5, 5},
      {R"({"total":0,"rows":[)" + r1 + "," + r2 + "]}", 0, 2},
      {R"({"total":2.9,"rows":[]})", 2, 2},
      {R"({"rows":[)" + r1 + "," + r2 + "]}", 0, 2},
      {R"({"total":4})", 4, 0},
      {R"({"total":4,"rows":{"0":{}}})", 4, 0},
      {R"({"total":4,"rows":null})", 4, 0},
      {R"({"total":"3","rows":[)" + r1 + "]}", 0, 1},
      {R"({"total":-1})", -1, 0},
      {R"({"total":-0.5,"rows":[)" + r1 + "]}", 0, 1},
      {R"({"total":1e12,"rows":[)" + r1 + "]}", kMax32,
       1 + static_cast<int>(kMaxEntriesBeyondRows)},
      {R"({})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    action::GetActionLogByIpResponse out = Answered(R"({"code":200,"data":)" + c.data + "}");
    EXPECT_EQ(out.total(), c.total);
    ASSERT_EQ(out.data_size(), c.entries);
  }

  action::GetActionLogByIpResponse out =
      Answered(R"({"data":{"total":5,"rows":[)" + r1 + "," + r2 + "]}}");
  EXPECT_EQ(out.data(0).id(), "1");
  EXPECT_EQ(out.data(0).subjectid(), "s1");
  EXPECT_EQ(out.data(0).ip(), "192.0.2.1");
  EXPECT_EQ(out.data(0).data(), "d1");
  EXPECT_EQ(out.data(1).id(), "2");
  EXPECT_EQ(out.data(1).objectname(), "o2");
  EXPECT_EQ(out.data(1).executedate(), "2024-05-06");
  // A message that encodes to zero bytes has no field set, so the entries past the rows are blank.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(out.data(i).ByteSizeLong(), 0u);
}

// With no total, the two rows alone decide the number of entries. A null row leaves its entry
// blank without an error, and unknown members are ignored. An exactly spelled name wins over one
// that differs in case, even when its value is null, which is why the "id" text is not used.
TEST_F(ByIpTest, RowMatchingRules) {
  action::GetActionLogByIpResponse out = Answered(
      R"({"data":{"rows":[null,{"subjectId":"lower","SubjectId":"exact","ip":null,"unknown":[1],)"
      R"("subjectname":"n","DATA":"d","Id":null,"id":"case-insensitive loses to exact null"}]}})");
  ASSERT_EQ(out.data_size(), 2);
  EXPECT_EQ(out.data(0).ByteSizeLong(), 0u);
  EXPECT_EQ(out.data(1).subjectid(), "exact");
  EXPECT_EQ(out.data(1).subjectname(), "n");
  EXPECT_EQ(out.data(1).data(), "d");
  EXPECT_EQ(out.data(1).ip(), "");
  EXPECT_EQ(out.data(1).id(), "");
}

// Decoding does not stop at the first bad member or row: errors are gathered from all the rows and
// listed in text order. That puts '[10].Id' before '[1]', since the character 0 sorts before the
// closing bracket. Empty objects are valid rows and add no error.
TEST_F(ByIpTest, RowDecodingErrorsFailTheCall) {
  struct Case {
    std::string rows;
    std::string text;
  } cases[] = {
      {R"([{"id":7}])",
       "1 error(s) decoding:\n\n"
       "* '[0].Id' expected type 'string', got unconvertible type 'float64'"},
      {R"([{"id":7,"IP":true},{},{},{"objectName":["a"]}])",
       "3 error(s) decoding:\n\n"
       "* '[0].Id' expected type 'string', got unconvertible type 'float64'\n"
       "* '[0].Ip' expected type 'string', got unconvertible type 'bool'\n"
       "* '[3].ObjectName' expected type 'string', got unconvertible type 'slice'"},
      {R"(["x",5,{"data":{}},[],true,{},{},{},{},{},{"id":1}])",
       "6 error(s) decoding:\n\n"
       "* '[0]' expected a map, got 'string'\n"
       "* '[10].Id' expected type 'string', got unconvertible type 'float64'\n"
       "* '[1]' expected a map, got 'float64'\n"
       "* '[2].Data' expected type 'string', got unconvertible type 'map'\n"
       "* '[3]' expected a map, got 'slice'\n"
       "* '[4]' expected a map, got 'bool'"},
  };
  for (const Case& c : cases) {
    server_.Answer(200, R"({"data":{"total":1,"rows":)" + c.rows + "}}");
    action::GetActionLogByIpResponse out;
    std::vector<LogRecord> records;
    common::Error err = Query("192.0.2.1", &out, &records);
    EXPECT_EQ(err.text(), c.text);
    // The failure is logged once, with the same text that the caller receives.
    EXPECT_EQ(records, (std::vector<LogRecord>{{"error", c.text}}));
  }
}

TEST_F(ByIpTest, LargeRepliesAreBounded) {
  // Wrongly typed rows past the row cap: refused before any is decoded; a
  // million of them: refused while the reply is decoded, at the value budget.
  auto sevens = [](std::size_t n) {
    std::string rows = "[7";
    for (std::size_t i = 1; i < n; ++i) rows += ",7";
    return rows + "]";
  };
  // One row too many, yet well below the value budget, so that the row cap is what refuses it.
  const std::string past_cap = sevens(kMaxReplyRows + 1);
  const std::string million = sevens(1000000);
  // Past kMaxDecodeErrorsShown errors, the first ones and a count.
  std::string hundred = "[7";
  std::vector<std::string> errors = {"'[0]' expected a map, got 'float64'"};
  for (int i = 1; i < 100; ++i) {
    hundred += ",7";
    errors.push_back("'[" + std::to_string(i) + "]' expected a map, got 'float64'");
  }
  hundred += "]";
  // Sorted as texts, like the decoder's list, so the twenty shown are not rows 0 to 19: they run
  // 0, 10 to 19, 1, then 20 to 27.
  std::sort(errors.begin(), errors.end());
  std::string listed = "100 error(s) decoding:\n";
  for (std::size_t i = 0; i < kMaxDecodeErrorsShown; ++i) listed += "\n* " + errors[i];
  listed += "\n... and 80 more";
  // Five rows of 1 MiB each: a reply within its limit, an answer past the cap.
  const std::string mebibyte(1 << 20, 'd');
  std::string five = "[";
  for (int i = 0; i < 5; ++i) five += std::string(i ? "," : "") + R"({"data":")" + mebibyte + "\"}";
  five += "]";

  const struct {
    const char* name;
    // A reference, to avoid copying the megabytes of text; the strings above outlive the table.
    const std::string& rows;
    // Empty for a plain error that carries no gRPC status, as decoding errors do.
    std::optional<grpc::StatusCode> code;
    std::string text;
  } cases[] = {
      {"past the row cap", past_cap, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "log service reply has 100001 rows, more than the 100000 read"},
      {"a million rows", million, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "log service reply has more than 524288 values"},
      {"a hundred errors", hundred, std::nullopt, listed},
      {"a large answer", five, grpc::StatusCode::RESOURCE_EXHAUSTED,
       "the answer would take 5242922 bytes, more than the 4194304 allowed; the log service "
       "returned too many rows"},
  };
  // For the large answer, each text of 1048576 bytes takes 4 bytes of tag and length, and its
  // entry 4 more, making 1048584. Five of them are 5242920, and the total adds 2, which gives
  // 5242922.
  for (const auto& c : cases) {
    server_.Answer(200, R"({"data":{"total":1,"rows":)" + c.rows + "}}");
    action::GetActionLogByIpResponse out;
    common::Error err = Query("192.0.2.1", &out);
    EXPECT_EQ(err.status_code(), c.code) << c.name;
    EXPECT_EQ(err.text(), c.text) << c.name;
  }
}

TEST_F(ByIpTest, AbsentDataIsTheEmptyResultRecord) {
  // The "total" of the second reply stands beside "data", not inside it, and so has no effect.
  for (const char* reply : {R"({"code":200})", R"({"data":null,"total":3})"}) {
    server_.Answer(200, reply);
    action::GetActionLogByIpResponse out;
    std::vector<LogRecord> records;
    common::Error err = Query("192.0.2.1", &out, &records);
    EXPECT_EQ(err.text(), "201 - 查询结果为空") << reply;
    // An empty result is a plain error without a gRPC status, and it is not logged.
    EXPECT_FALSE(err.status_code().has_value());
    EXPECT_TRUE(records.empty());
  }
}

TEST_F(ByIpTest, ImpossibleShapesAreInternalFailures) {
  // Covers "data" of the wrong type, a negative total together with a list of rows, even an empty
  // one, and a reply that is not an object at all. The total -2.5 is truncated to -2 and so is
  // still negative.
  for (const char* reply :
       {R"({"data":[]})", R"({"data":"x"})", R"({"data":1})", R"({"data":true})",
        R"({"data":{"total":-1,"rows":[]}})", R"({"data":{"total":-2.5,"rows":[{}]}})", "[]"}) {
    server_.Answer(200, reply);
    // Calls the operation directly because Query hands over the captured records only after a
    // normal return, and here the call throws.
    action::GetActionLogByIpRequest in;
    action::GetActionLogByIpResponse out;
    CaptureOutput cap;
    EXPECT_THROW((void)GetActionLogByIpLogic(common::Context(), svc_).GetActionLogByIp(in, &out),
                 common::Panic)
        << reply;
    EXPECT_TRUE(cap.Stop().records.empty());
  }
}

TEST_F(ByIpTest, ExchangeFailureIsTheCallsFailure) {
  svc_.Config.ThirdPartServerInfo.QueryUrl = testing::UnreachableUrl("/q");
  action::GetActionLogByIpResponse out;
  std::vector<LogRecord> records;
  common::Error err = Query("192.0.2.1", &out, &records);
  ASSERT_FALSE(err.ok());
  // A failed connection is logged with the text that the call returns.
  EXPECT_EQ(records, (std::vector<LogRecord>{{"error", err.text()}}));
  // An empty body also fails the call but logs nothing. Query overwrites records, so the entry
  // from the first failure cannot hide that.
  server_.Answer(200, "");
  svc_.Config.ThirdPartServerInfo.QueryUrl = server_.Url("/q");
  EXPECT_FALSE(Query("192.0.2.1", &out, &records).ok());
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace logic
