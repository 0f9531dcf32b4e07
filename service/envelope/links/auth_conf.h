// The token check's `Redis` group: the server that holds the tokens and the
// hash they sit in. Read only when `Auth` is on; a group that is present must
// name Host and Key and takes the defaults of AuthRedisKeys.
#pragma once

#include <string>

#include "common/err/error.h"
#include "service/config_loader/schema.h"
#include "service/redis/redis_conf.h"

namespace envelope {

struct AuthRedisConf : redis::RedisConf {
  // The hash of tokens: one field per app, its token the value.
  std::string Key;

  // "empty redis host", "empty redis type" or "empty redis key".
  common::Error Validate() const;
};

// The keys of the group, in the file's order.
config_loader::GroupOf<AuthRedisConf> AuthRedisKeys();

}  // namespace envelope
