/*
 * Describes and checks the Redis group of the token check, adding its one extra key to those
 * common to all Redis groups.
 */
#include "service/envelope/links/auth_conf.h"

namespace envelope {

common::Error AuthRedisConf::Validate() const {
  // The first empty field decides the error text.
  if (Host.empty()) return common::Error::New("empty redis host");
  if (Type.empty()) return common::Error::New("empty redis type");
  if (Key.empty()) return common::Error::New("empty redis key");
  return {};
}

config_loader::GroupOf<AuthRedisConf> AuthRedisKeys() {
  config_loader::GroupOf<AuthRedisConf> g = redis::RedisKeys<AuthRedisConf>();
  g.Field("Key", &AuthRedisConf::Key);
  return g;
}

}  // namespace envelope
