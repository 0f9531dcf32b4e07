/*
 * Checks the Redis settings only when the token check is on.
 */
#include "service/envelope/server_conf.h"

namespace envelope {

common::Error RpcServerConf::Validate() const {
  if (!Auth) return {};
  return Redis.Validate();
}

}  // namespace envelope
