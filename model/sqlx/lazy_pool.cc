/*
 * Opens a connection pool on first use and shares one attempt among all callers that arrive
 * meanwhile. Get starts a thread that runs Open, then waits for the outcome under its own context;
 * a caller that gives up does not stop the attempt. Success is kept for later calls, while a
 * failure goes to that attempt's waiters and the next Get tries again.
 */
#include "model/sqlx/lazy_pool.h"

#include <fmt/format.h>

#include "common/sync/mutex.h"
#include "model/sqlx/dsn.h"

namespace sqlx {

namespace {

// The attempt's own limit passing reads as what it is, not as a call's deadline.
common::Error WithinLimit(const common::Error& err, std::string_view step,
                          std::chrono::milliseconds limit) {
  if (!err.Is(common::ErrDeadlineExceeded())) return err;
  return common::Error::New(
      fmt::format("mysql: no answer from the server within {} ms ({})", limit.count(), step));
}

}  // namespace

LazyPool::LazyPool(std::string data_source, PoolLimits limits)
    : data_source_(std::move(data_source)), limits_(limits) {}

LazyPool::~LazyPool() {
  // The thread uses this object's members, so it must end before they are destroyed.
  if (attempt_thread_.joinable()) attempt_thread_.join();
}

common::Result<std::shared_ptr<Pool>> LazyPool::Open(const std::string& data_source,
                                                     const PoolLimits& limits) {
  auto cfg = ParseDsn(data_source);
  if (!cfg.ok()) return cfg.error();
  const std::chrono::milliseconds connect_limit =
      cfg->timeout.count() > 0 ? cfg->timeout : limits.open_connect_timeout;
  auto pool = std::make_shared<Pool>(std::move(*cfg), limits);
  auto conn = pool->Acquire(common::Context().WithTimeout(connect_limit));
  if (!conn.ok()) return WithinLimit(conn.error(), "connecting", connect_limit);
  common::Error err = (*conn)->Ping(common::Context().WithTimeout(limits.open_ping_timeout));
  // Handed back before the ping's result is looked at, so a failed ping returns the connection
  // too.
  pool->Release(std::move(*conn));
  if (err) return WithinLimit(err, "ping", limits.open_ping_timeout);
  return pool;
}

void LazyPool::RunAttempt(std::shared_ptr<Attempt> attempt) {
  auto outcome = Open(data_source_, limits_);
  common::MutexLock lock(&mu_);
  attempt->outcome = outcome;
  if (outcome.ok()) {
    pool_ = *outcome;
    // Published last: the release store pairs with the acquire load in Get, which then reads the
    // finished pool without the lock.
    ready_.store(pool_.get(), std::memory_order_release);
  }
  // Waiters hold their own reference and still find the outcome; clearing this lets a later Get
  // start afresh after a failure.
  attempt_.reset();
  finished_.SignalAll();
}

common::Result<Pool*> LazyPool::Get(const common::Context& ctx) {
  if (Pool* p = ready_.load(std::memory_order_acquire)) return p;
  common::MutexLock lock(&mu_);
  // The attempt may have succeeded between the load above and taking the lock.
  if (pool_) return pool_.get();
  std::shared_ptr<Attempt> attempt = attempt_;
  if (!attempt) {
    attempt = attempt_ = std::make_shared<Attempt>();
    // The previous attempt's thread has finished its work: joining is brief.
    if (attempt_thread_.joinable()) attempt_thread_.join();
    attempt_thread_ = std::thread([this, attempt] { RunAttempt(attempt); });
  }
  // Each waiter looks at its own context (cancellation too) every slice.
  constexpr std::chrono::milliseconds kSlice{20};
  while (!attempt->outcome) {
    if (common::Error err = ctx.Err()) return err;
    finished_.WaitUntil(&mu_, std::min(common::Context::Clock::now() + kSlice, ctx.deadline()));
  }
  const common::Result<std::shared_ptr<Pool>>& outcome = *attempt->outcome;
  if (!outcome.ok()) return outcome.error();
  return outcome->get();
}

}  // namespace sqlx
