// The service configuration, loaded once at start and read-only afterwards.
// The server settings come first, then the service's own keys, in the order
// of the configuration keys; the loader's description of every key (kind,
// default, options, range, optional mark) lives in config.cc.
#pragma once

#include <string>
#include <vector>

#include "common/err/error.h"
#include "service/envelope/server_conf.h"

namespace config {

using envelope::Duration;

struct MysqlConf {
  std::string DataSource;
};

struct CacheRedisNode {
  std::string Host;
  std::string Type;
  std::string Pass;
  bool Tls = false;
  bool NonBlock = false;
  Duration PingTimeout{0};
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
