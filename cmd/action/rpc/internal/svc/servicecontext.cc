/*
 * Builds the shared service context from the configuration: the storage mode, the action model
 * over MySQL and the bulkhead for log service exchanges. Whether operations run as timeout tasks
 * or on workers decides both the statement limit and the number of exchange places, so the two
 * change together.
 */
#include "cmd/action/rpc/internal/svc/servicecontext.h"

#include <string>

#include "model/sqlx/limits.h"
#include "model/sqlx/sqlconn.h"
#include "service/envelope/operation_threads.h"

namespace svc {

StorageMode StorageModeOf(int64_t database_storage_type) {
  switch (database_storage_type) {
    case 0:
      return StorageMode::kDatabase;
    case 1:
      return StorageMode::kLogService;
    // Any value but 0 and 1 means both, so 2, 7 and -1 alike store and forward.
    default:
      return StorageMode::kBoth;
  }
}

std::shared_ptr<common::Bulkhead> NewLogServiceBulkhead(int places) {
  return std::make_shared<common::Bulkhead>(
      places, "log service busy: " + std::to_string(places) + " exchanges already under way");
}

std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c) {
  const bool on_tasks =
      envelope::OperationRoomOf(c).threads == envelope::OperationThreads::kTimeoutTasks;
  sqlx::PoolLimits limits;
  limits.max_statements_in_flight =
      on_tasks ? sqlx::kMaxStatementsInFlight : sqlx::kMaxStatementsOnWorkers;
  // Filled while still mutable; callers receive it as a pointer to const.
  auto ctx = std::make_shared<ServiceContext>();
  ctx->Config = c;
  ctx->Storage = StorageModeOf(c.DatabaseStorageType);
  ctx->ActionModel = model::NewActionModel(sqlx::NewMysql(c.Mysql.DataSource, limits));
  ctx->LogServiceExchanges =
      NewLogServiceBulkhead(on_tasks ? kMaxLogServiceExchanges : kMaxLogServiceExchangesOnWorkers);
  return ctx;
}

}  // namespace svc
