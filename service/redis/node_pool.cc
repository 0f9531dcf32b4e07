/*
 * Shares at most size_ connections to one server among threads. Do takes a connection, runs the
 * command and gives it back; Take reuses an idle one, dials, or waits on cv_ until Give or a
 * failed dial signals. open_ counts connections idle, in use and being dialed.
 */
#include "service/redis/node_pool.h"

#include <fmt/format.h>

#include "common/sync/mutex.h"

namespace redis {

NodePool::NodePool(std::string addr, std::string pass, SSL_CTX* tls, size_t size)
    : addr_(std::move(addr)), pass_(std::move(pass)), tls_(tls), size_(size == 0 ? 1 : size) {}

common::Result<NodePool::Taken> NodePool::Take(Deadline deadline) {
  {
    common::MutexLock lock(&mu_);
    for (;;) {
      if (!idle_.empty()) {
        // The most recently returned connection is reused first.
        Taken t{std::move(idle_.back()), true};
        idle_.pop_back();
        return t;
      }
      if (open_ < size_) break;
      if (!cv_.WaitUntil(&mu_, deadline) && idle_.empty() && open_ >= size_) {
        return KindError(kTimeout, "redis: connection pool timeout");
      }
    }
    // The place is reserved before unlocking, so dialing blocks nobody and the limit holds.
    ++open_;
  }
  common::Result<std::unique_ptr<Conn>> dialed = Conn::Dial(addr_, tls_, deadline);
  if (dialed.ok() && !pass_.empty()) {
    common::Result<Reply> auth = (*dialed)->Do({"AUTH", pass_}, deadline);
    if (!auth.ok()) {
      dialed = auth.error();
    } else if (auth->type == Reply::Type::kError) {
      dialed = KindError(kServer, auth->str);
    }
  }
  if (!dialed.ok()) {
    common::MutexLock lock(&mu_);
    // Returns the reserved place and wakes a waiter to use it.
    --open_;
    cv_.Signal();
    return dialed.error();
  }
  return Taken{std::move(*dialed), false};
}

void NodePool::Give(std::unique_ptr<Conn> conn) {
  common::MutexLock lock(&mu_);
  if (conn->broken()) {
    --open_;
  } else {
    idle_.push_back(std::move(conn));
  }
  cv_.Signal();
}

common::Result<Reply> NodePool::Do(const std::vector<std::string>& args, Deadline deadline,
                                   bool asking) {
  for (int attempt = 0;; ++attempt) {
    common::Result<Taken> taken = Take(deadline);
    if (!taken.ok()) return taken.error();
    common::Result<Reply> r = taken->conn->Do(args, deadline, asking);
    // An idle connection may have been closed by the server, so an I/O failure on a reused one is
    // retried once.
    bool retry = !r.ok() && taken->reused && attempt == 0 &&
                 r.error().detail() == std::optional<long long>(kIo);
    Give(std::move(taken->conn));
    if (!retry) return r;
  }
}

}  // namespace redis
