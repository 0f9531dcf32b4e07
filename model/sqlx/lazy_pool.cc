#include "model/sqlx/lazy_pool.h"

#include "model/sqlx/dsn.h"

namespace sqlx {

LazyPool::LazyPool(std::string data_source, PoolLimits limits)
    : data_source_(std::move(data_source)), limits_(limits) {}

common::Result<std::shared_ptr<Pool>> LazyPool::Open(const std::string& data_source,
                                                     const PoolLimits& limits) {
  auto cfg = ParseDsn(data_source);
  if (cfg.err) return {nullptr, cfg.err};
  auto pool = std::make_shared<Pool>(std::move(cfg.value), limits);
  common::Context background;
  auto conn = pool->Acquire(background);
  if (conn.err) return {nullptr, conn.err};
  common::Error err = conn.value->Ping(background);
  pool->Release(std::move(conn.value));
  if (err) return {nullptr, err};
  return {std::move(pool), {}};
}

common::Result<Pool*> LazyPool::GetPool() {
  if (Pool* p = ready_.load(std::memory_order_acquire)) return {p, {}};
  auto r = Get();
  return {r.value.get(), r.err};
}

common::Result<std::shared_ptr<Pool>> LazyPool::Get() {
  if (ready_.load(std::memory_order_acquire) != nullptr) return {pool_, {}};
  std::unique_lock<std::mutex> lock(mu_);
  if (pool_) return {pool_, {}};
  if (attempt_) {
    std::shared_ptr<Attempt> attempt = attempt_;
    finished_.wait(lock, [&] { return attempt->done; });
    return attempt->outcome;
  }
  auto attempt = std::make_shared<Attempt>();
  attempt_ = attempt;
  lock.unlock();
  auto outcome = Open(data_source_, limits_);
  lock.lock();
  attempt->outcome = outcome;
  attempt->done = true;
  if (outcome.ok()) {
    pool_ = outcome.value;
    ready_.store(pool_.get(), std::memory_order_release);
  }
  attempt_.reset();
  finished_.notify_all();
  return outcome;
}

}  // namespace sqlx
