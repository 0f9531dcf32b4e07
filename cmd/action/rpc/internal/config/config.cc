// The description of every configuration key, in the order of the file's key
// table: the server settings first, as their components describe them, then
// the service's own keys.
#include "cmd/action/rpc/internal/config/config.h"

#include "service/config_loader/loader.h"
#include "service/config_loader/schema.h"

namespace config {
namespace {

using config_loader::GroupOf;
using config_loader::Props;
using config_loader::Secret;

GroupOf<CacheRedisNode> CacheRedisDescription() {
  GroupOf<CacheRedisNode> g = redis::RedisKeys<CacheRedisNode>();
  g.Field("Weight", &CacheRedisNode::Weight, Props().Default("100"));
  return g;
}

GroupOf<ThirdPartServerInfoConf> ThirdPartServerInfoDescription() {
  using T = ThirdPartServerInfoConf;
  GroupOf<T> g;
  g.Field("AddUrl", &T::AddUrl)
      .Field("QueryUrl", &T::QueryUrl)
      .Field("UpdateUrl", &T::UpdateUrl)
      .Field("PostMethod", &T::PostMethod)
      .Field("GetMethod", &T::GetMethod)
      .Field("XSourceIp", &T::XSourceIp)
      .Field("ContentType", &T::ContentType);
  return g;
}

GroupOf<ActionInfoConf> ActionInfoDescription() {
  using A = ActionInfoConf;
  GroupOf<A> g;
  g.Field("Level", &A::Level)
      .Field("AppName", &A::AppName)
      .Field("ServiceName", &A::ServiceName)
      .Field("LogType", &A::LogType);
  return g;
}

GroupOf<Config> ConfigDescription() {
  using C = Config;
  GroupOf<MysqlConf> mysql;
  mysql.Field("DataSource", &MysqlConf::DataSource, Props().Hide(Secret::kDataSourcePassword));

  GroupOf<C> g = envelope::ServerKeys<C>();
  g.Group("Mysql", &C::Mysql, mysql)
      .GroupList("CacheRedis", &C::CacheRedis, CacheRedisDescription())
      .Field("DatabaseStorageType", &C::DatabaseStorageType)
      .Group("ThirdPartServerInfo", &C::ThirdPartServerInfo, ThirdPartServerInfoDescription())
      .Group("ActionInfo", &C::ActionInfo, ActionInfoDescription());
  return g;
}

}  // namespace

common::Error Load(const std::string& path, Config* out) {
  return config_loader::Load(path, ConfigDescription(), out);
}

}  // namespace config
