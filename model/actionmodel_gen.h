// The action record (one row of the table `action`), the store interface, and
// its implementation over a SQL connection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "model/builder.h"
#include "model/kinds.h"
#include "model/sqlx/sqlconn.h"
#include "model/sqlx/types.h"

namespace model {

struct Action {
  std::string Id;                 // `id`
  std::string SubjectId;          // `subject_id`
  NullString SubjectName;         // `subject_name`
  NullString SubjectDescription;  // `subject_description`
  NullString SubjectType;         // `subject_type`
  NullString Ip;                  // `ip`
  NullString SubjectAction;       // `subject_action`
  std::string ObjectId;           // `object_id`
  NullString ObjectName;          // `object_name`
  NullString ObjectDescription;   // `object_description`
  NullString RequestUrl;          // `request_url`
  NullString ExecuteDate;         // `execute_date`
  friend bool operator==(const Action&, const Action&) = default;
};

// The column each field of Action declares, in field order.
inline constexpr builder::FieldTag kActionFields[] = {{"Id", "id"},
                                                      {"SubjectId", "subject_id"},
                                                      {"SubjectName", "subject_name"},
                                                      {"SubjectDescription", "subject_description"},
                                                      {"SubjectType", "subject_type"},
                                                      {"Ip", "ip"},
                                                      {"SubjectAction", "subject_action"},
                                                      {"ObjectId", "object_id"},
                                                      {"ObjectName", "object_name"},
                                                      {"ObjectDescription", "object_description"},
                                                      {"RequestUrl", "request_url"},
                                                      {"ExecuteDate", "execute_date"}};

// The most a many-row read returns, counted as its records take as entries of
// an answer (model::EncodedEntrySize): past it the read stops and fails with
// RESOURCE_EXHAUSTED, so that a broad query (an empty ip matches every row
// without one) holds neither the process's memory nor a gRPC client's
// receive limit (4 MiB by default).
inline constexpr std::size_t kMaxResultBytes = 4 << 20;

// Result of a statement that returns no rows.
using ExecResult = sqlx::ExecResult;

// The action store. Every operation runs under the call's context: its
// deadline and cancellation cut the statement short.
class ActionModel {
 public:
  virtual ~ActionModel() = default;
  virtual common::Error Delete(const common::Context& ctx, const std::string& id) = 0;
  virtual common::Result<Action> FindOne(const common::Context& ctx, const std::string& id) = 0;
  virtual common::Result<Action> FindOneById(const common::Context& ctx, const std::string& id) = 0;
  // Rows matching every non-empty condition of `cond`; writes four lines to
  // standard output (the SubjectType and ExecuteDate conditions, the error or
  // "<nil>", the number of rows).
  virtual common::Result<std::vector<Action>> GetActions(const common::Context& ctx,
                                                         const Action& cond) = 0;
  virtual common::Result<std::vector<Action>> GetActionsByIp(const common::Context& ctx,
                                                             const std::string& ip) = 0;
  virtual common::Result<ExecResult> Insert(const common::Context& ctx, const Action& data) = 0;
  virtual common::Error Update(const common::Context& ctx, const Action& data) = 0;
};

// The shared not-found value: "sql: no rows in result set".
const common::Error& ErrNotFound();

// The store over one SQL connection and one table name; the statement texts
// are made once, when it is built.
class defaultActionModel : public ActionModel {
 public:
  defaultActionModel(std::shared_ptr<sqlx::SqlConn> conn, std::string table);

  common::Error Delete(const common::Context& ctx, const std::string& id) override;
  common::Result<Action> FindOne(const common::Context& ctx, const std::string& id) override;
  common::Result<Action> FindOneById(const common::Context& ctx, const std::string& id) override;
  common::Result<std::vector<Action>> GetActions(const common::Context& ctx,
                                                 const Action& cond) override;
  common::Result<std::vector<Action>> GetActionsByIp(const common::Context& ctx,
                                                     const std::string& ip) override;
  common::Result<ExecResult> Insert(const common::Context& ctx, const Action& data) override;
  common::Error Update(const common::Context& ctx, const Action& data) override;

  const std::string& tableName() const { return table_; }

 private:
  common::Result<Action> QueryOneById(const common::Context& ctx, const std::string& id);
  common::Result<std::vector<Action>> QueryAll(const common::Context& ctx, const std::string& query,
                                               std::span<const sqlx::Arg> args);

  std::shared_ptr<sqlx::SqlConn> conn_;
  std::string table_;
  // Statement texts.
  std::string by_ip_;
  std::string by_conditions_;
  std::string by_id_;
  std::string delete_;
  std::string insert_;
  std::string update_;
};

// Makes the store for `conn` over the table "`action`".
std::shared_ptr<defaultActionModel> newActionModel(std::shared_ptr<sqlx::SqlConn> conn);

}  // namespace model
