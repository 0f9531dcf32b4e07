// The pool of one data source, opened at first use: the text is parsed, the
// pool made, and one connection opened and pinged, under the limits of
// PoolLimits (open_connect_timeout, or the data source's `timeout`, then
// open_ping_timeout). The attempt runs on a thread of its own; callers wait
// for it, each until the attempt ends or its own context ends, and share its
// outcome. A failed attempt is forgotten, so the next caller tries again; a
// successful one is kept for the life of the handle. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/context/context.h"
#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "model/sqlx/pool.h"

namespace sqlx {

class LazyPool {
 public:
  LazyPool(std::string data_source, PoolLimits limits);
  ~LazyPool();  // waits for an attempt under way
  LazyPool(const LazyPool&) = delete;
  LazyPool& operator=(const LazyPool&) = delete;

  // The open pool, owned by this handle; once open it is read without a lock.
  common::Result<Pool*> Get(const common::Context& ctx);

  // Opens a pool and checks it with one ping, within the limits; the pool is
  // closed on failure.
  static common::Result<std::shared_ptr<Pool>> Open(const std::string& data_source,
                                                    const PoolLimits& limits);

 private:
  struct Attempt {                                                 // under mu_
    std::optional<common::Result<std::shared_ptr<Pool>>> outcome;  // set once done
  };
  void RunAttempt(std::shared_ptr<Attempt> attempt) ABSL_LOCKS_EXCLUDED(mu_);

  const std::string data_source_;
  const PoolLimits limits_;
  common::Mutex mu_;
  common::CondVar finished_;
  std::shared_ptr<Pool> pool_ ABSL_GUARDED_BY(mu_);
  std::atomic<Pool*> ready_{nullptr};  // pool_ once it is set; never reset
  // The attempt under way, if any.
  std::shared_ptr<Attempt> attempt_ ABSL_GUARDED_BY(mu_);
  std::thread attempt_thread_ ABSL_GUARDED_BY(mu_);  // the last attempt's thread
};

}  // namespace sqlx
