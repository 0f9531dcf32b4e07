// The pool of one data source, opened at first use: the text is parsed, the
// pool made, and one connection opened and pinged (no time limit of its own).
// Callers that arrive during an attempt wait for it and share its outcome; a
// failed attempt is forgotten, so the next caller tries again; a successful one
// is kept for the life of the handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/err/error.h"
#include "model/sqlx/pool.h"

namespace sqlx {

class LazyPool {
 public:
  LazyPool(std::string data_source, PoolLimits limits);

  common::Result<std::shared_ptr<Pool>> Get();
  // The same, as a pointer owned by this handle; once the pool is open it is
  // read without taking a lock.
  common::Result<Pool*> GetPool();

  // Opens a pool and checks it with one ping; the pool is closed on failure.
  static common::Result<std::shared_ptr<Pool>> Open(const std::string& data_source,
                                                    const PoolLimits& limits);

 private:
  struct Attempt {
    bool done = false;
    common::Result<std::shared_ptr<Pool>> outcome;
  };

  const std::string data_source_;
  const PoolLimits limits_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::shared_ptr<Pool> pool_;
  std::atomic<Pool*> ready_{nullptr};  // pool_ once it is set; never reset
  std::shared_ptr<Attempt> attempt_;   // the attempt under way, if any
};

}  // namespace sqlx
