// Placeholder until the store lands.
#include "model/actionmodel.h"
#include "model/sqlx/sqlconn.h"

namespace sqlx {
class SqlConn {};
std::shared_ptr<SqlConn> NewMysql(const std::string&) { return std::make_shared<SqlConn>(); }
}  // namespace sqlx

namespace model {
const common::Error& ErrNotFound() {
  // Built at the first call and shared by later ones, so the returned reference stays valid and
  // does not depend on the start order of other globals.
  static const common::Error e = common::Error::New("sql: no rows in result set");
  return e;
}
namespace {
// Stands in for a store by failing each operation at once without reading its arguments.
// Operations with a result pair an empty value with the error, so a caller must test the error
// before taking an empty list for "no rows".
class Unavailable : public ActionModel {
  common::Error Fail() const { return common::Error::New("store not available"); }
 public:
  common::Error Delete(const common::Context&, const std::string&) override { return Fail(); }
  common::Result<Action> FindOne(const common::Context&, const std::string&) override { return {{}, Fail()}; }
  common::Result<Action> FindOneById(const common::Context&, const std::string&) override { return {{}, Fail()}; }
  common::Result<std::vector<Action>> GetActions(const common::Context&, const Action&) override { return {{}, Fail()}; }
  common::Result<std::vector<Action>> GetActionsByIp(const common::Context&, const std::string&) override { return {{}, Fail()}; }
  common::Result<ExecResult> Insert(const common::Context&, const Action&) override { return {{}, Fail()}; }
  common::Error Update(const common::Context&, const Action&) override { return Fail(); }
};
}  // namespace
// The connection is ignored, and creation succeeds; the failure appears at the first operation on
// the model.
std::shared_ptr<ActionModel> NewActionModel(std::shared_ptr<sqlx::SqlConn>) { return std::make_shared<Unavailable>(); }
}  // namespace model
