/*
 * Runs the SQL statements of the action table and maps rows to Action. The constructor formats
 * each statement once from the column lists and the table name; the methods then only bind
 * arguments and pass both to the connection. List reads go through QueryAll, which limits the size
 * of the result, and single reads through QueryOneById. Placeholders are filled by position, so
 * each argument array must follow the column order of its own statement, and these orders differ.
 */
#include "model/actionmodel_gen.h"

#include <fmt/format.h>

#include <cstdio>

#include "model/actioncopy.h"
#include "model/sqlx/render.h"
#include "model/sqlx/scan.h"
#include "model/vars.h"

namespace model {

namespace {

using Field = std::variant<std::string Action::*, NullString Action::*>;

// The members of Action in field order, beside kActionFields.
constexpr Field kActionMembers[] = {&Action::Id,
                                    &Action::SubjectId,
                                    &Action::SubjectName,
                                    &Action::SubjectDescription,
                                    &Action::SubjectType,
                                    &Action::Ip,
                                    &Action::SubjectAction,
                                    &Action::ObjectId,
                                    &Action::ObjectName,
                                    &Action::ObjectDescription,
                                    &Action::RequestUrl,
                                    &Action::ExecuteDate};
// Catches a missing member at compile time but not two swapped ones, so the order has to be kept
// by hand.
static_assert(std::size(kActionMembers) == std::size(kActionFields));

// Row mapping of Action: each member under the column it declares.
const std::vector<sqlx::Column<Action>>& ActionColumns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The language makes this initialization happen once, even with several threads.
  static const std::vector<sqlx::Column<Action>> columns = [] {
    std::vector<sqlx::Column<Action>> out;
    for (size_t i = 0; i < std::size(kActionFields); ++i) {
      // A field that declares no column is left out of the mapping; the shared index still pairs
      // the remaining ones correctly.
      if (auto name = builder::DeclaredColumn(kActionFields[i])) {
        out.push_back({*name, kActionMembers[i]});
      }
    }
    return out;
  }();
  return columns;
}

// Each of the twelve conditions takes its value twice: first to test for empty, which makes it
// true for every row, then to compare. With "u1" as subject id it reads if ('u1' = '', true,
// `subject_id` = 'u1'). `execute_date` is an upper bound, the others are equalities. `ip` comes
// after the object columns here, unlike in Action.
constexpr const char kConditionsFormat[] =
    "select {} from {} where if (? = '', true , `id` = ?) and if (? = '', true , `subject_id` = ?) "
    "and if (? = '', true , `subject_name` = ?) and if (? = '', true , `subject_description` = ?) "
    "and if (? = '', true , `subject_type` = ?) and if (? = '', true , `subject_action` = ?) "
    "and if (? = '', true , `object_id` = ?) and if (? = '', true , `object_name` = ?) "
    "and if (? = '', true , `object_description` = ?) and if (? = '', true , `ip` = ?)"
    "and if (? = '', true , `request_url` = ?) and if (? = '', true , `execute_date` <= ?) ";

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Pushes the line out at once, as stdout is usually buffered in blocks when it is not a
  // terminal.
  std::fflush(stdout);
}

}  // namespace

// The table name goes into the statements as it is, so it must bring its own backticks.
defaultActionModel::defaultActionModel(std::shared_ptr<sqlx::SqlConn> conn, std::string table)
    : conn_(std::move(conn)), table_(std::move(table)) {
  const builder::ColumnLists& c = kActionColumns;
  by_ip_ = fmt::format("select {} from {} where `ip` = ? ", c.rows, table_);
  by_conditions_ = fmt::format(kConditionsFormat, c.rows, table_);
  by_id_ = fmt::format("select {} from {} where `id` = ? limit 1", c.rows, table_);
  delete_ = fmt::format("delete from {} where `id` = ?", table_);
  // The twelve placeholders must match both the column list and the arguments in Insert.
  insert_ = fmt::format("insert into {} ({}) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", table_,
                        c.rows_expect_auto_set);
  update_ = fmt::format("update {} set {} where `id` = ?", table_, c.rows_with_placeholder);
}

common::Result<std::vector<Action>> defaultActionModel::QueryAll(const common::Context& ctx,
                                                                 const std::string& query,
                                                                 std::span<const sqlx::Arg> args) {
  std::vector<Action> out;
  // Running total over all rows of this read, updated by the check below.
  std::size_t size = 0;
  // Adds the encoded size of one row and fails once the total goes over the limit; a total exactly
  // at kMaxResultBytes still passes. Counting encoded bytes ties the limit to the size of the
  // answer, not to memory use.
  auto within_cap = [&size](const Action& a) {
    size += EncodedEntrySize(a);
    if (size <= kMaxResultBytes) return common::Error();
    return common::Error::Status(
        grpc::StatusCode::RESOURCE_EXHAUSTED,
        "query result larger than " + std::to_string(kMaxResultBytes) + " bytes: narrow the query");
  };
  common::Error err = conn_->QueryRowsCtx(
      ctx,
      [&](sqlx::Rows& rows) {
        return sqlx::ScanAll<Action>(rows, ActionColumns(), &out, within_cap);
      },
      query, args);
  // Callers get the store's own not-found error in place of the sqlx one.
  if (err.Is(sqlx::ErrNoRows())) return ErrNotFound();
  // On any error the rows collected so far are dropped, so a caller never takes a partial list for
  // a full one.
  if (err) return err;
  return out;
}

// Shared by FindOne and FindOneById, which therefore always agree. The statement has limit 1, so
// at most one row comes back.
common::Result<Action> defaultActionModel::QueryOneById(const common::Context& ctx,
                                                        const std::string& id) {
  Action out;
  const sqlx::Arg args[] = {id};
  common::Error err = conn_->QueryRowCtx(
      ctx, [&](sqlx::Rows& rows) { return sqlx::ScanOne<Action>(rows, ActionColumns(), &out); },
      by_id_, args);
  if (err.Is(sqlx::ErrNoRows())) return ErrNotFound();
  if (err) return err;
  return out;
}

common::Error defaultActionModel::Delete(const common::Context& ctx, const std::string& id) {
  const sqlx::Arg args[] = {id};
  // Only the error is kept. The number of rows hit is dropped, so deleting an absent id succeeds.
  return conn_->ExecCtx(ctx, delete_, args).error();
}

common::Result<Action> defaultActionModel::FindOne(const common::Context& ctx,
                                                   const std::string& id) {
  return QueryOneById(ctx, id);
}

common::Result<Action> defaultActionModel::FindOneById(const common::Context& ctx,
                                                       const std::string& id) {
  return QueryOneById(ctx, id);
}

common::Result<std::vector<Action>> defaultActionModel::GetActions(const common::Context& ctx,
                                                                   const Action& cond) {
  // Printed before the query runs, so the two values appear even when it fails. The outcome and
  // the row count follow it, four calls to PrintLine in all.
  PrintLine(sqlx::BraceForm(cond.SubjectType));
  PrintLine(sqlx::BraceForm(cond.ExecuteDate));
  // Each condition twice, in the column order of the statement.
  const sqlx::Arg args[] = {
      cond.Id,
      cond.Id,
      cond.SubjectId,
      cond.SubjectId,
      cond.SubjectName,
      cond.SubjectName,
      cond.SubjectDescription,
      cond.SubjectDescription,
      cond.SubjectType,
      cond.SubjectType,
      cond.SubjectAction,
      cond.SubjectAction,
      cond.ObjectId,
      cond.ObjectId,
      cond.ObjectName,
      cond.ObjectName,
      cond.ObjectDescription,
      cond.ObjectDescription,
      cond.Ip,
      cond.Ip,
      cond.RequestUrl,
      cond.RequestUrl,
      cond.ExecuteDate,
      cond.ExecuteDate,
  };
  // The 24 arguments fill the twelve pairs of placeholders. Changing a condition in the format
  // means changing its pair here.
  auto r = QueryAll(ctx, by_conditions_, args);
  PrintLine(r.ok() ? "<nil>" : r.error().text());
  PrintLine(std::to_string(r.ok() ? r->size() : 0));  // a failed read counts 0 rows
  return r;
}

common::Result<std::vector<Action>> defaultActionModel::GetActionsByIp(const common::Context& ctx,
                                                                       const std::string& ip) {
  const sqlx::Arg args[] = {ip};
  return QueryAll(ctx, by_ip_, args);
}

common::Result<ExecResult> defaultActionModel::Insert(const common::Context& ctx,
                                                      const Action& data) {
  // Same order as the members of Action, with Ip before SubjectAction, unlike the conditions in
  // GetActions.
  const sqlx::Arg args[] = {data.Id,
                            data.SubjectId,
                            data.SubjectName,
                            data.SubjectDescription,
                            data.SubjectType,
                            data.Ip,
                            data.SubjectAction,
                            data.ObjectId,
                            data.ObjectName,
                            data.ObjectDescription,
                            data.RequestUrl,
                            data.ExecuteDate};
  return conn_->ExecCtx(ctx, insert_, args);
}

common::Error defaultActionModel::Update(const common::Context& ctx, const Action& data) {
  // Id comes last because its placeholder is in the where clause, after the eleven set columns. It
  // selects the row and is not itself rewritten. Absent members are written as NULL, so callers
  // pass the full record, not just the changes.
  const sqlx::Arg args[] = {data.SubjectId,   data.SubjectName, data.SubjectDescription,
                            data.SubjectType, data.Ip,          data.SubjectAction,
                            data.ObjectId,    data.ObjectName,  data.ObjectDescription,
                            data.RequestUrl,  data.ExecuteDate, data.Id};
  return conn_->ExecCtx(ctx, update_, args).error();
}

std::shared_ptr<defaultActionModel> newActionModel(std::shared_ptr<sqlx::SqlConn> conn) {
  // The backticks are part of the name, as the constructor adds none.
  return std::make_shared<defaultActionModel>(std::move(conn), "`action`");
}

}  // namespace model
