// The action record (one row of the table `action`) and the store interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"

namespace sqlx {
class SqlConn;
}

namespace model {

// Text with a presence flag; absent (Valid == false) is SQL NULL.
struct NullString {
  std::string String;
  bool Valid = false;
  friend bool operator==(const NullString&, const NullString&) = default;
};

struct Action {
  std::string Id;                  // `id`
  std::string SubjectId;           // `subject_id`
  NullString SubjectName;          // `subject_name`
  NullString SubjectDescription;   // `subject_description`
  NullString SubjectType;          // `subject_type`
  NullString Ip;                   // `ip`
  NullString SubjectAction;        // `subject_action`
  std::string ObjectId;            // `object_id`
  NullString ObjectName;           // `object_name`
  NullString ObjectDescription;    // `object_description`
  NullString RequestUrl;           // `request_url`
  NullString ExecuteDate;          // `execute_date`
  friend bool operator==(const Action&, const Action&) = default;
};

// Result of a statement that returns no rows.
struct ExecResult {
  int64_t LastInsertId = 0;
  int64_t RowsAffected = 0;
};

// The action store. Every operation runs under the call's context: its
// deadline and cancellation cut the statement short.
class ActionModel {
 public:
  virtual ~ActionModel() = default;
  virtual common::Error Delete(const common::Context& ctx, const std::string& id) = 0;
  virtual common::Result<Action> FindOne(const common::Context& ctx, const std::string& id) = 0;
  virtual common::Result<Action> FindOneById(const common::Context& ctx, const std::string& id) = 0;
  virtual common::Result<std::vector<Action>> GetActions(const common::Context& ctx,
                                                         const Action& cond) = 0;
  virtual common::Result<std::vector<Action>> GetActionsByIp(const common::Context& ctx,
                                                             const std::string& ip) = 0;
  virtual common::Result<ExecResult> Insert(const common::Context& ctx, const Action& data) = 0;
  virtual common::Error Update(const common::Context& ctx, const Action& data) = 0;
};

// The shared not-found value: "sql: no rows in result set".
const common::Error& ErrNotFound();

}  // namespace model
