// The action store against a real MariaDB (scripts/test-servers).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "model/actioncopy.h"
#include "model/actionmodel.h"
#include "model/sqlx/mysql.h"
#include "model/sqlx/testing/test_db.h"
#include "model/vars.h"

namespace model {
namespace {

using sqlx::testing::TestDb;

// A present value, as opposed to the absent one written {} in these tests.
NullString P(const char* s) { return NullString{s, true}; }

// Sets only the columns the tests vary plus a few fixed ones. The other NullStrings stay absent
// and are stored as NULL.
Action Row(const std::string& id, const std::string& subject, NullString ip, NullString date) {
  Action a;
  a.Id = id;
  a.SubjectId = subject;
  a.ObjectId = "obj";
  a.Ip = std::move(ip);
  a.ExecuteDate = std::move(date);
  a.SubjectType = P("user");
  return a;
}

// Every test runs on a fresh fixture with its own TestDb and a store connected to it, so row
// counts can be checked exactly.
class ActionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_MYSQL_ENV(env);
    db_ = std::make_unique<TestDb>(env);
    store_ = NewActionModel(sqlx::NewMysql(db_->Dsn()));
  }

  // The ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
  void Insert(const Action& a) {
    auto r = store_->Insert(ctx_, a);
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // The statements have no ORDER BY, so rows may come in any order. Sorting the ids lets them be
  // compared with a fixed list.
  std::vector<std::string> Ids(const std::vector<Action>& rows) {
    std::vector<std::string> ids;
    for (const auto& a : rows) ids.push_back(a.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Declared before store_, so it is destroyed after it and the database outlives the store's
  // connection.
  std::unique_ptr<TestDb> db_;
  std::shared_ptr<ActionModel> store_;
  common::Context ctx_;
};

TEST_F(ActionStoreTest, EmptyRequestTextsAreStoredAsEmptyNotNull) {
  action::AddActionLogRequest req;
  req.set_id("a1");
  req.set_ip("10.0.0.1");
  req.set_data("never stored");
  auto r = store_->Insert(ctx_, ActionFromRequest(req));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->RowsAffected, 1);
  // Asked over the admin connection, past the store's own mapping. A NULL would not satisfy = '',
  // so a count of 1 proves that empty texts were written.
  EXPECT_EQ(db_->admin().Scalar("SELECT COUNT(*) FROM `action` WHERE `subject_name` = '' "
                                "AND `execute_date` = ''"),
            "1");
  auto back = store_->FindOne(ctx_, "a1");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, ActionFromRequest(req));
}

TEST_F(ActionStoreTest, AbsentValuesAreStoredAsNullAndReadBackAbsent) {
  Action a = Row("n1", "s", {}, {});
  // Quotes, a backslash, a line feed and non-ASCII text must all survive the way to the server and
  // back.
  a.SubjectName = P("it's \"quoted\" \\ and\nmultiline 中文");
  Insert(a);
  EXPECT_EQ(db_->admin().Scalar("SELECT `ip` IS NULL FROM `action` WHERE `id` = 'n1'"), "1");
  auto back = store_->FindOneById(ctx_, "n1");
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, a);
  action::ActionModel m;
  ToActionModel(*back, &m);
  EXPECT_EQ(m.ip(), "");
}

// In SQL a comparison with NULL is never true, so n1 is found neither by the empty ip nor by any
// other.
TEST_F(ActionStoreTest, GetActionsByIpMatchesTextNotNull) {
  Insert(Row("e1", "s", P(""), {}));
  Insert(Row("n1", "s", {}, {}));
  Insert(Row("x1", "s", P("1.1.1.1"), {}));
  Insert(Row("x2", "s", P("1.1.1.1"), {}));
  auto empty = store_->GetActionsByIp(ctx_, "");
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  EXPECT_EQ(Ids(*empty), std::vector<std::string>{"e1"});
  auto some = store_->GetActionsByIp(ctx_, "1.1.1.1");
  EXPECT_EQ(Ids(*some), (std::vector<std::string>{"x1", "x2"}));
  // No matching row is a success with an empty list, unlike FindOne, which answers ErrNotFound.
  auto none = store_->GetActionsByIp(ctx_, "9.9.9.9");
  EXPECT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(ActionStoreTest, ConditionalQuery) {
  Insert(Row("r1", "u1", P("1.1.1.1"), P("2024-01-01")));
  Insert(Row("r2", "u1", P("2.2.2.2"), P("2024-03-01")));
  Insert(Row("r3", "u2", {}, P("2024-02-01")));
  Insert(Row("r4", "u2", P("1.1.1.1"), {}));

  // Present and empty is what switches a condition off. A plain Action{} would not do, since its
  // NullStrings are absent. The three plain string members are already empty.
  auto all_empty = [] {
    Action c;
    for (NullString* v :
         {&c.SubjectName, &c.SubjectDescription, &c.SubjectType, &c.Ip, &c.SubjectAction,
          &c.ObjectName, &c.ObjectDescription, &c.RequestUrl, &c.ExecuteDate}) {
      *v = P("");
    }
    return c;
  };
  struct Case {
    const char* name;
    Action cond;
    std::vector<std::string> ids;
  };
  std::vector<Case> cases;
  cases.push_back({"every condition empty", all_empty(), {"r1", "r2", "r3", "r4"}});
  {
    Action c = all_empty();
    c.SubjectId = "u1";
    cases.push_back({"subject id", c, {"r1", "r2"}});
  }
  {
    Action c = all_empty();
    // The date is an upper bound, compared as text: r1 and r3 are not later than 2024-02-01, r2
    // is, and the NULL date of r4 never matches. Text order equals date order here because the
    // year comes first.
    c.ExecuteDate = P("2024-02-01");
    cases.push_back({"execute date at most", c, {"r1", "r3"}});
  }
  {
    Action c = all_empty();
    c.Ip = P("1.1.1.1");
    // Conditions combine with "and": r1 has the ip but another subject, r3 has the subject but a
    // NULL ip, so r4 alone is left.
    c.SubjectId = "u2";
    cases.push_back({"ip and subject, NULL ip never matches", c, {"r4"}});
  }
  {
    Action c = all_empty();
    // Bound as NULL, the test ? = '' is not true, so the statement falls through to `request_url`
    // = NULL, which no row satisfies.
    c.RequestUrl = NullString{};
    cases.push_back({"an absent condition matches nothing", c, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    auto r = store_->GetActions(ctx_, c.cond);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(Ids(*r), c.ids);
    // GetActions prints "<nil>" and the row count after two lines for the conditions, so the pair
    // is searched for within the output. The "subject id" case, for one, has "<nil>" followed by
    // 2.
    EXPECT_NE(out.find("<nil>\n" + std::to_string(c.ids.size()) + "\n"), std::string::npos) << out;
  }
}

// Matching no row is not an error for Update or Delete. The unchanged row and the count show that
// nothing was written.
TEST_F(ActionStoreTest, UpdateAndDeleteOfAnAbsentIdChangeNothing) {
  Action a = Row("k1", "s", P("1.1.1.1"), {});
  Insert(a);
  Action other = Row("absent", "changed", P("2.2.2.2"), {});
  EXPECT_TRUE(store_->Update(ctx_, other).ok());
  EXPECT_TRUE(store_->Delete(ctx_, "absent").ok());
  EXPECT_EQ(store_->FindOne(ctx_, "k1").value(), a);
  EXPECT_EQ(db_->admin().Scalar("SELECT COUNT(*) FROM `action`"), "1");

  a.SubjectId = "changed";
  // An absent value in an update overwrites the stored text with NULL; it does not mean "leave as
  // it is".
  a.Ip = NullString{};
  EXPECT_TRUE(store_->Update(ctx_, a).ok());
  EXPECT_EQ(store_->FindOne(ctx_, "k1").value(), a);
  EXPECT_TRUE(store_->Delete(ctx_, "k1").ok());
  EXPECT_EQ(store_->FindOne(ctx_, "k1").error(), ErrNotFound());
}

TEST_F(ActionStoreTest, NothingIsSentForACallThatHasEnded) {
  // Warm statements on an open connection: an ended call would otherwise
  // have its insert or update sent, and committed, in one step.
  Action kept = Row("w1", "s", P("1.1.1.1"), P("d"));
  Insert(kept);
  ASSERT_TRUE(store_->Update(ctx_, kept).ok());

  // The deadline is the latest possible, so Cancel alone is what ends this call.
  common::Context cancelled =
      common::Context::ForCall(nullptr, common::Context::Clock::time_point::max());
  cancelled.Cancel();
  const struct {
    const char* name;
    common::Context ctx;
    common::Error want;
  } cases[] = {
      {"expired", common::Context().WithTimeout(std::chrono::milliseconds(-1)),
       common::ErrDeadlineExceeded()},
      {"cancelled", cancelled, common::ErrCanceled()},
  };
  Action changed = kept;
  changed.SubjectId = "changed";
  // Each way of ending has its own error, and both writes must report it.
  for (const auto& c : cases) {
    EXPECT_EQ(store_->Insert(c.ctx, Row("late", "s", {}, {})).error(), c.want) << c.name;
    EXPECT_EQ(store_->Update(c.ctx, changed), c.want) << c.name;
  }
  // A count of 1 means that no "late" row got in; the next check shows that the update did not
  // either.
  EXPECT_EQ(db_->admin().Scalar("SELECT COUNT(*) FROM `action`"), "1");
  EXPECT_EQ(store_->FindOne(ctx_, "w1").value(), kept);
}

TEST_F(ActionStoreTest, AReadStopsAtTheResultCap) {
  // 1,100 rows of about 4.1 KB each: past kMaxResultBytes together.
  db_->admin().Exec(
      "INSERT INTO `action` (`id`, `subject_id`, `object_id`, `ip`, `subject_description`, "
      "`object_description`, `request_url`) SELECT seq, 's', 'o', 'big', REPEAT('d', 1024), "
      "REPEAT('e', 1024), REPEAT('u', 2048) FROM seq_1_to_1100");
  // This row shares the table but not the ip, so reading it shows that the store still works after
  // a capped read.
  Insert(Row("small", "s", P("small"), {}));
  // One row encodes to about 4,124 bytes, so the cap of 4,194,304 is passed a little after the
  // thousandth of the 1,100 rows.
  for (int i = 0; i < 3; ++i) {  // neither a leak of the connection nor a breaker failure
    auto r = store_->GetActionsByIp(ctx_, "big");
    EXPECT_EQ(r.error().status_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_EQ(r.error().text(), "query result larger than 4194304 bytes: narrow the query");
    EXPECT_FALSE(r.ok());
    auto small = store_->GetActionsByIp(ctx_, "small");
    ASSERT_TRUE(small.ok()) << small.error().text();
    EXPECT_EQ(Ids(*small), std::vector<std::string>{"small"});
  }
}

// Covers a hit, a miss and an empty id. On a miss both value_or calls fall back to the same empty
// Action, and the errors are compared separately.
TEST_F(ActionStoreTest, FindOneAndFindOneByIdAgree) {
  Insert(Row("f1", "s", P("1.1.1.1"), P("d")));
  for (const char* id : {"f1", "absent", ""}) {
    auto a = store_->FindOne(ctx_, id);
    auto b = store_->FindOneById(ctx_, id);
    EXPECT_EQ(a.value_or(Action{}), b.value_or(Action{})) << id;
    EXPECT_EQ(a.error(), b.error()) << id;
  }
  EXPECT_EQ(store_->FindOne(ctx_, "absent").error().text(), "sql: no rows in result set");
  EXPECT_TRUE(store_->FindOne(ctx_, "absent").error().Is(ErrNotFound()));
}

TEST_F(ActionStoreTest, DuplicateIdIsError1062AndNoBreakerFailure) {
  Insert(Row("d1", "s", {}, {}));
  // Far more duplicates than the breaker would let through were they failures.
  for (int i = 0; i < 60; ++i) {
    // The first insert above took the id, so each of these 60 must fail, with the server's error
    // number in detail().
    auto r = store_->Insert(ctx_, Row("d1", "s", {}, {}));
    ASSERT_EQ(r.error().text(), "Error 1062 (23000): Duplicate entry 'd1' for key 'PRIMARY'");
    ASSERT_EQ(r.error().detail(), 1062);
  }
  // New ids must still go through, which they would not if the duplicates had opened the breaker.
  for (int i = 0; i < 10; ++i) Insert(Row("ok" + std::to_string(i), "s", {}, {}));
}

TEST_F(ActionStoreTest, NullInSubjectIdFailsTheWholeRead) {
  // SubjectId is a plain string and cannot hold NULL. The column is made nullable so that such a
  // row can exist at all.
  db_->admin().Exec("ALTER TABLE `action` MODIFY `subject_id` varchar(64) NULL");
  Insert(Row("good", "s", P("5.5.5.5"), {}));
  db_->admin().Exec(
      "INSERT INTO `action` (`id`, `subject_id`, `object_id`, `ip`) VALUES ('bad', NULL, 'o', "
      "'5.5.5.5')");
  for (int i = 0; i < 30; ++i) {  // mapping failures never open the breaker
    auto r = store_->GetActionsByIp(ctx_, "5.5.5.5");
    // Columns are counted from 0, so index 1 is the second one. The good row matches the same ip,
    // yet the read returns no part of the result.
    ASSERT_EQ(r.error().text(),
              "sql: Scan error on column index 1, name \"subject_id\": converting NULL to string "
              "is unsupported");
    ASSERT_FALSE(r.ok());
  }
  // By its id the good row can still be read, so the failure belongs to the result and not to the
  // table.
  EXPECT_TRUE(store_->FindOne(ctx_, "good").ok());
}

TEST_F(ActionStoreTest, StatementLogSmoke) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  (void)store_->GetActionsByIp(ctx_, "7.7.7.7");
  (void)store_->Insert(ctx_, Row("z'1", "s", {}, {}));
  (void)store_->Insert(ctx_, Row("z'1", "s", {}, {}));
  // Both streams are joined, so the checks do not depend on which one a record went to.
  std::string out = ::testing::internal::GetCapturedStdout();
  out += ::testing::internal::GetCapturedStderr();
  // Every record is one JSON object; the statements read back exactly, the
  // one whose text needs escaping as well as the plain one.
  std::vector<std::string> contents;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON comes back as discarded and fails the
    // test with that line shown.
    auto record = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << line;
    if (record.contains("content")) contents.push_back(record["content"].get<std::string>());
  }
  // True when one record starts with `prefix` and contains `part` anywhere; both must be in the
  // same record.
  auto logged = [&](const std::string& prefix, const std::string& part) {
    for (const std::string& c : contents) {
      if (c.rfind(prefix, 0) == 0 && c.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(logged("sql query: select `id`", "where `ip` = '7.7.7.7' ")) << out;
  // After JSON decoding one backslash remains before the quote: 'z\'1'. The opening brace begins
  // the absent subject_name.
  EXPECT_TRUE(logged("sql exec: insert into `action` (`id`,", "values ('z\\'1', 's', {")) << out;
  EXPECT_TRUE(logged("stmt: insert into `action`", "values ('z\\'1'")) << out;
  // The second insert of the same id has to leave its error in the log, while the read that found
  // no rows must not be logged as one.
  EXPECT_NE(out.find("Duplicate entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("no rows"), std::string::npos) << out;
}

}  // namespace
}  // namespace model
