#include "service/envelope/server_conf.h"

namespace envelope {

common::Error RpcServerConf::Validate() const {
  if (!Auth) return {};
  if (Redis.Host.empty()) return common::Error::New("empty redis host");
  if (Redis.Type.empty()) return common::Error::New("empty redis type");
  if (Redis.Key.empty()) return common::Error::New("empty redis key");
  return {};
}

}  // namespace envelope
