// The settings of one Redis server as a configuration file writes them (the
// token check's `Redis`, each `CacheRedis` node). A group that is present
// must name Host and takes the defaults of RedisKeys; a record that adds keys
// of its own derives from RedisConf and appends them to RedisKeys<Its>().
#pragma once

#include <chrono>
#include <string>
#include <type_traits>

#include "service/config_loader/schema.h"

namespace redis {

// How long a ping at start may take when PingTimeout is not positive.
inline constexpr std::chrono::seconds kDefaultPingTimeout{1};

struct RedisConf {
  // host:port; for a cluster, seed nodes separated by commas.
  std::string Host;
  // node or cluster.
  std::string Type;
  std::string Pass;
  bool Tls = false;
  // Start without a ping; else the server must answer one within PingTimeout.
  bool NonBlock = false;
  std::chrono::nanoseconds PingTimeout{0};
};

// The keys of one server, in the file's order, for RedisConf or a record
// derived from it.
template <typename N = RedisConf>
requires std::is_base_of_v<RedisConf, N> config_loader::GroupOf<N> RedisKeys() {
  using config_loader::Props;
  config_loader::GroupOf<N> g;
  g.Field("Host", &N::Host)
      .Field("Type", &N::Type, Props().Default("node").Options({"node", "cluster"}))
      .Field("Pass", &N::Pass, Props().Optional().Hide(config_loader::Secret::kWhole))
      .Field("Tls", &N::Tls, Props().Optional())
      .Field("NonBlock", &N::NonBlock, Props().Default("true"))
      .Field("PingTimeout", &N::PingTimeout, Props().DefaultOf(kDefaultPingTimeout));
  return g;
}

}  // namespace redis
