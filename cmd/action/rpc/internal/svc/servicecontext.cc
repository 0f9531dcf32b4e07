#include "cmd/action/rpc/internal/svc/servicecontext.h"

#include "model/sqlx/sqlconn.h"

namespace svc {

std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c) {
  auto ctx = std::make_shared<ServiceContext>();
  ctx->Config = c;
  ctx->ActionModel = model::NewActionModel(sqlx::NewMysql(c.Mysql.DataSource));
  return ctx;
}

}  // namespace svc
