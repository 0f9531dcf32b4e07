// The store's statements, arguments and result handling, over a recording
// connection (no database).
#include "model/actionmodel.h"

#include <gtest/gtest.h>

#include "model/sqlx/testing/recording_conn.h"
#include "model/vars.h"

namespace model {
namespace {

using sqlx::testing::RecordingConn;
using sqlx::testing::Row;

// Spelled out by hand rather than taken from kActionFields, so these tests check the column names
// and their order independently of that table.
const char kCols[] =
    "`id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,`ip`,`subject_action`,"
    "`object_id`,`object_name`,`object_description`,`request_url`,`execute_date`";

const std::vector<std::string> kColumnNames = {
    "id",          "subject_id",     "subject_name", "subject_description", "subject_type",
    "ip",          "subject_action", "object_id",    "object_name",         "object_description",
    "request_url", "execute_date"};

// Covers the three states of a NullString: present text, present but empty (SubjectDescription)
// and absent (SubjectType and ObjectDescription). The values are given by position, so they must
// follow the field order of Action.
Action Sample() {
  return Action{"i",          "s", {"sn", true},  {"", true}, {},           {"1.2.3.4", true},
                {"sa", true}, "o", {"o'n", true}, {},         {"/u", true}, {"2024", true}};
}

class ActionModelTest : public ::testing::Test {
 protected:
  // Declared before store_, whose initializer uses it. The tests keep this handle to the
  // connection the store runs on, so rows, results and errors can be set after the store is built.
  std::shared_ptr<RecordingConn> conn_ = std::make_shared<RecordingConn>();
  std::shared_ptr<ActionModel> store_ = NewActionModel(conn_);
  common::Context ctx_;

  void SetUp() override { conn_->columns = kColumnNames; }

  // Checks that one statement ran and returns its record; call it after the operation under test.
  // EXPECT_EQ is used because the ASSERT macros do not compile in a function that returns a value.
  const RecordingConn::Call& Only() {
    EXPECT_EQ(conn_->calls.size(), 1u);
    return conn_->calls.back();
  }
};

TEST_F(ActionModelTest, TableName) {
  EXPECT_EQ(newActionModel(conn_)->tableName(), "`action`");
  EXPECT_TRUE(conn_->calls.empty());  // building the store runs nothing
}

TEST_F(ActionModelTest, GetActionsByIpStatement) {
  ASSERT_TRUE(store_->GetActionsByIp(ctx_, "10.0.0.1").ok());
  const auto& c = Only();
  EXPECT_EQ(c.method, "QueryRows");
  // The trailing blank belongs to the statement text, so the comparison is exact to the last
  // character.
  EXPECT_EQ(c.query, std::string("select ") + kCols + " from `action` where `ip` = ? ");
  EXPECT_EQ(c.rendered, std::string("select ") + kCols + " from `action` where `ip` = '10.0.0.1' ");
}

TEST_F(ActionModelTest, FindOneAndFindOneByIdRunTheSameStatement) {
  (void)store_->FindOne(ctx_, "x'1");
  (void)store_->FindOneById(ctx_, "x'1");
  ASSERT_EQ(conn_->calls.size(), 2u);
  for (const auto& c : conn_->calls) {
    EXPECT_EQ(c.method, "QueryRow");
    EXPECT_EQ(c.query, std::string("select ") + kCols + " from `action` where `id` = ? limit 1");
    // The quote inside x'1 comes out escaped with a backslash in the rendered text.
    EXPECT_EQ(c.rendered,
              std::string("select ") + kCols + " from `action` where `id` = 'x\\'1' limit 1");
  }
}

TEST_F(ActionModelTest, DeleteStatement) {
  ASSERT_TRUE(store_->Delete(ctx_, "gone").ok());
  EXPECT_EQ(Only().method, "Exec");
  EXPECT_EQ(Only().rendered, "delete from `action` where `id` = 'gone'");
}

TEST_F(ActionModelTest, InsertStatementAndResult) {
  // Different numbers, so that a mix-up of the two result fields would show.
  conn_->result = ExecResult{7, 1};
  auto r = store_->Insert(ctx_, Sample());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->LastInsertId, 7);
  EXPECT_EQ(r->RowsAffected, 1);
  // Twelve columns and twelve placeholders: id is among them, so the caller has to supply the key.
  EXPECT_EQ(Only().query, std::string("insert into `action` (") + kCols +
                              ") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // Plain strings are rendered in quotes, a NullString as its text and flag in braces: { true} is
  // present but empty, { false} is absent.
  EXPECT_EQ(Only().rendered,
            std::string("insert into `action` (") + kCols +
                ") values ('i', 's', {sn true}, { true}, { false}, {1.2.3.4 true}, {sa true}, "
                "'o', {o'n true}, { false}, {/u true}, {2024 true})");
}

TEST_F(ActionModelTest, UpdateStatement) {
  ASSERT_TRUE(store_->Update(ctx_, Sample()).ok());
  // Eleven columns are set; id is missing from the list and bound last, for the where clause. The
  // arguments thus do not follow the field order of Action, where Id comes first.
  EXPECT_EQ(Only().query,
            "update `action` set `subject_id`=?,`subject_name`=?,`subject_description`=?,"
            "`subject_type`=?,`ip`=?,`subject_action`=?,`object_id`=?,`object_name`=?,"
            "`object_description`=?,`request_url`=?,`execute_date`=? where `id` = ?");
  EXPECT_EQ(Only().rendered,
            "update `action` set `subject_id`='s',`subject_name`={sn true},"
            "`subject_description`={ true},`subject_type`={ false},`ip`={1.2.3.4 true},"
            "`subject_action`={sa true},`object_id`='o',`object_name`={o'n true},"
            "`object_description`={ false},`request_url`={/u true},`execute_date`={2024 true} "
            "where `id` = 'i'");
}

TEST_F(ActionModelTest, GetActionsStatementAndPrints) {
  conn_->rows = {Row(12, std::string("v")), Row(12, std::string("w"))};
  ::testing::internal::CaptureStdout();
  auto r = store_->GetActions(ctx_, Sample());
  // Ends the capture before the ASSERT below, which on failure would leave the test with standard
  // output still redirected.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 2u);
  // SubjectType is absent, ExecuteDate is 2024, there is no error and two rows were queued.
  EXPECT_EQ(out, "{ false}\n{2024 true}\n<nil>\n2\n");
  EXPECT_EQ(Only().method, "QueryRows");
  // Twelve conditions take 2 * 12 = 24 arguments, since each value is bound once for the test
  // against '' and once for the comparison.
  EXPECT_EQ(Only().args, 24u);
  // The conditions do not follow field order: ip comes after object_description. The missing blank
  // in ")and if" is part of the expected text, and execute_date is compared with <=, so the given
  // date is an upper bound.
  EXPECT_EQ(
      Only().query,
      std::string("select ") + kCols +
          " from `action` where if (? = '', true , `id` = ?) and if (? = '', true , `subject_id` = "
          "?)"
          " and if (? = '', true , `subject_name` = ?) and if (? = '', true , "
          "`subject_description` = ?)"
          " and if (? = '', true , `subject_type` = ?) and if (? = '', true , `subject_action` = ?)"
          " and if (? = '', true , `object_id` = ?) and if (? = '', true , `object_name` = ?)"
          " and if (? = '', true , `object_description` = ?) and if (? = '', true , `ip` = ?)and if"
          " (? = '', true , `request_url` = ?) and if (? = '', true , `execute_date` <= ?) ");
  EXPECT_EQ(
      Only().rendered,
      std::string("select ") + kCols +
          " from `action` where if ('i' = '', true , `id` = 'i') and if ('s' = '', true , "
          "`subject_id` = 's') and if ({sn true} = '', true , `subject_name` = {sn true}) and if "
          "({ true} = '', true , `subject_description` = { true}) and if ({ false} = '', true , "
          "`subject_type` = { false}) and if ({sa true} = '', true , `subject_action` = {sa true}) "
          "and if ('o' = '', true , `object_id` = 'o') and if ({o'n true} = '', true , "
          "`object_name` = {o'n true}) and if ({ false} = '', true , `object_description` = { "
          "false}) and if ({1.2.3.4 true} = '', true , `ip` = {1.2.3.4 true})and if ({/u true} = "
          "'', true , `request_url` = {/u true}) and if ({2024 true} = '', true , `execute_date` "
          "<= {2024 true}) ");
}

TEST_F(ActionModelTest, GetActionsPrintsAlsoOnFailure) {
  conn_->err = common::Error::New("Error 1146 (42S02): Table 'x.action' doesn't exist");
  ::testing::internal::CaptureStdout();
  auto r = store_->GetActions(ctx_, Action{});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.error(), conn_->err);
  EXPECT_FALSE(r.ok());
  // With an empty Action both conditions print as absent, and the failed read counts as 0 rows.
  EXPECT_EQ(out, "{ false}\n{ false}\nError 1146 (42S02): Table 'x.action' doesn't exist\n0\n");
}

TEST_F(ActionModelTest, ResultHandling) {
  // No row for a single-row read: the shared not-found value.
  auto one = store_->FindOne(ctx_, "absent");
  EXPECT_EQ(one.error(), ErrNotFound());
  EXPECT_EQ(store_->FindOneById(ctx_, "absent").error(), ErrNotFound());
  // No row for a many-row read: an empty list.
  auto many = store_->GetActionsByIp(ctx_, "none");
  EXPECT_TRUE(many.ok());
  EXPECT_TRUE(many->empty());
  // Other errors pass unchanged.
  common::Error boom = common::Error::New("boom");
  // Set only now, since it stays in force for the calls that follow and would have hidden the
  // no-row cases above.
  conn_->err = boom;
  EXPECT_EQ(store_->GetActionsByIp(ctx_, "x").error(), boom);
  EXPECT_EQ(store_->FindOne(ctx_, "x").error(), boom);
  EXPECT_EQ(store_->Update(ctx_, Action{}), boom);
  EXPECT_EQ(store_->Delete(ctx_, "x"), boom);
  EXPECT_EQ(store_->Insert(ctx_, Action{}).error(), boom);
}

TEST_F(ActionModelTest, RowsBecomeRecords) {
  // std::nullopt stands for SQL NULL and must come back as an absent NullString, while "" must
  // come back as present and empty.
  Row row = {"i", "s", std::nullopt, "", "st", "ip", "sa", "o", std::nullopt, "od", "/u", "d"};
  // A second row does not make a single-row read fail.
  conn_->rows = {row, row};
  auto r = store_->FindOne(ctx_, "i");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Action{"i",
                        "s",
                        {},
                        {"", true},
                        {"st", true},
                        {"ip", true},
                        {"sa", true},
                        "o",
                        {},
                        {"od", true},
                        {"/u", true},
                        {"d", true}}));
}

}  // namespace
}  // namespace model
