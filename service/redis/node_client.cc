/*
 * Passes each command to a single NodePool, which borrows tls_ as a raw pointer, so tls_ is
 * declared before pool_.
 */
#include "service/redis/node_client.h"

namespace redis {

NodeClient::NodeClient(Options options, std::shared_ptr<SSL_CTX> tls)
    : Client(options),
      tls_(std::move(tls)),
      pool_(options.Host, options.Pass, tls_.get(), options.PoolSize) {}

common::Result<Reply> NodeClient::Exec(const std::vector<std::string>& args, Deadline deadline) {
  return pool_.Do(args, deadline);
}

}  // namespace redis
