// The service configuration, loaded once at start and read-only afterwards:
// the server settings (server_conf.h, each group owned by the component that
// reads it), then the service's own keys, in the order of the configuration
// keys. config.cc assembles the loader's description of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/err/error.h"
#include "service/envelope/server_conf.h"
#include "service/redis/redis_conf.h"

namespace config {

struct MysqlConf {
  std::string DataSource;
};

// A node of the cache (read by no operation).
struct CacheRedisNode : redis::RedisConf {
  int64_t Weight = 0;
};

struct ThirdPartServerInfoConf {
  std::string AddUrl;
  std::string QueryUrl;
  std::string UpdateUrl;
  std::string PostMethod;
  std::string GetMethod;
  std::string XSourceIp;
  std::string ContentType;
};

struct ActionInfoConf {
  std::string Level;
  std::string AppName;
  std::string ServiceName;
  std::string LogType;
};

struct Config : envelope::RpcServerConf {
  MysqlConf Mysql;
  std::vector<CacheRedisNode> CacheRedis;
  int64_t DatabaseStorageType = 0;
  ThirdPartServerInfoConf ThirdPartServerInfo;
  ActionInfoConf ActionInfo;
};

// Loads the file at `path` (YAML, JSON or TOML by extension). On refusal the
// error's text is the reason, ready for "error: config file %s, %s".
common::Error Load(const std::string& path, Config* out);

}  // namespace config
