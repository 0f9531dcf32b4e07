// The one ServiceContext shared read-only by every call: the configuration,
// the storage mode it names, the action store and the bulkhead of the log
// service exchanges. Its members are either immutable or safe for concurrent
// use.
#pragma once

#include <cstdint>
#include <memory>

#include "cmd/action/rpc/internal/config/config.h"
#include "common/limit/bulkhead.h"
#include "model/actionmodel.h"

namespace svc {

// Where actions are kept, from DatabaseStorageType: 0 the database, 1 the log
// service, any other value both (the database first).
enum class StorageMode { kDatabase, kLogService, kBoth };

StorageMode StorageModeOf(int64_t database_storage_type);
inline bool StoresInDatabase(StorageMode m) { return m != StorageMode::kLogService; }
inline bool SendsToLogService(StorageMode m) { return m != StorageMode::kDatabase; }

// Log service exchanges in flight at once, sized from where the envelope runs
// the operations (operation_threads.h). On the time-out's tasks (512 at most),
// a log service that stops answering holds at most 64 of them
// (kMaxLogServiceExchanges); on the server's workers (8 per core, at least
// 16), at most 12 (kMaxLogServiceExchangesOnWorkers). A further exchange is refused at
// once with UNAVAILABLE "log service busy: N exchanges already under way", N
// the bulkhead's size. An add or update that also writes the database takes
// its place before the database step, so that this refusal always means that
// nothing was stored.
inline constexpr int kMaxLogServiceExchanges = 64;
inline constexpr int kMaxLogServiceExchangesOnWorkers = 12;

std::shared_ptr<common::Bulkhead> NewLogServiceBulkhead(int places = kMaxLogServiceExchanges);

struct ServiceContext {
  config::Config Config;
  StorageMode Storage = StorageMode::kDatabase;
  std::shared_ptr<model::ActionModel> ActionModel;
  std::shared_ptr<common::Bulkhead> LogServiceExchanges = NewLogServiceBulkhead();
};

// Builds the store over a lazily opened pool for Mysql.DataSource, and both
// bulkheads sized for the threads the envelope runs the operations on under
// this configuration; cannot fail.
std::shared_ptr<const ServiceContext> NewServiceContext(const config::Config& c);

}  // namespace svc
