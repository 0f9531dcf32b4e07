#include "cmd/action/rpc/internal/svc/servicecontext.h"

#include <string>

#include "model/sqlx/sqlconn.h"

namespace svc {

StorageMode StorageModeOf(int64_t database_storage_type) {
  switch (database_storage_type) {
    case 0:
      return StorageMode::kDatabase;
    case 1:
      return StorageMode::kLogService;
    default:
      return StorageMode::kBoth;
  }
}

std::shared_ptr<common::Bulkhead> NewLogServiceBulkhead() {
  return std::make_shared<common::Bulkhead>(
      kMaxLogServiceExchanges, "log service busy: " + std::to_string(kMaxLogServiceExchanges) +
                                   " exchanges already under way");
}

std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c) {
  auto ctx = std::make_shared<ServiceContext>();
  ctx->Config = c;
  ctx->Storage = StorageModeOf(c.DatabaseStorageType);
  ctx->ActionModel = model::NewActionModel(sqlx::NewMysql(c.Mysql.DataSource));
  return ctx;
}

}  // namespace svc
