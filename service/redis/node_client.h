// The client of one Redis server (`Type` "node").
#pragma once

#include <memory>

#include "service/redis/client.h"
#include "service/redis/node_pool.h"

namespace redis {

class NodeClient : public Client {
 public:
  NodeClient(Options options, std::shared_ptr<SSL_CTX> tls);

 protected:
  common::Result<Reply> Exec(const std::vector<std::string>& args, Deadline deadline) override;

 private:
  std::shared_ptr<SSL_CTX> tls_;
  NodePool pool_;
};

}  // namespace redis
