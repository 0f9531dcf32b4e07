// The connections to one Redis server: at most `size` at once, idle ones kept
// for reuse. A new connection is authenticated with the password when one is
// set. Taking a connection waits for a free one up to the deadline.
// Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/redis/conn.h"

namespace redis {

class NodePool {
 public:
  NodePool(std::string addr, std::string pass, SSL_CTX* tls, size_t size);

  // Runs one command on a pooled connection. A reused connection that fails
  // on the wire (the server closed it while it was idle) is replaced once.
  // An error reply is a value here. `asking` as for Conn::Do.
  common::Result<Reply> Do(const std::vector<std::string>& args, Deadline deadline,
                           bool asking = false);

  const std::string& addr() const { return addr_; }

 private:
  struct Taken {
    std::unique_ptr<Conn> conn;
    bool reused = false;
  };
  common::Result<Taken> Take(Deadline deadline) ABSL_LOCKS_EXCLUDED(mu_);
  void Give(std::unique_ptr<Conn> conn) ABSL_LOCKS_EXCLUDED(mu_);

  const std::string addr_;
  const std::string pass_;
  SSL_CTX* const tls_;
  const size_t size_;
  common::Mutex mu_;
  common::CondVar cv_;
  std::vector<std::unique_ptr<Conn>> idle_ ABSL_GUARDED_BY(mu_);
  size_t open_ ABSL_GUARDED_BY(mu_) = 0;  // connections in use or idle
};

}  // namespace redis
