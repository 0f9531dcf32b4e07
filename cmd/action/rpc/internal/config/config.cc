// The description of every configuration key, in the order of the file's key
// table: the server settings first, then the service's own keys.
#include "cmd/action/rpc/internal/config/config.h"

#include "common/text/metadata.h"
#include "common/text/quote.h"
#include "service/config_loader/loader.h"
#include "service/config_loader/schema.h"

namespace config {
namespace {

using config_loader::GroupOf;
using config_loader::Props;
using config_loader::Secret;

Props Optional() { return Props().Optional(); }

Props Password() { return Props().Optional().Hide(Secret::kWhole); }

// OTLP headers both exporters can send: call metadata over gRPC, whose names
// go out in lower case (so any letter case is fine here), and header lines
// over HTTP. A value is never shown: it often holds a token.
common::Error CheckOtlpHeaders(const config_loader::Scalar& headers) {
  for (const auto& [name, value] : std::get<std::map<std::string, std::string>>(headers)) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!common::IsMetadataKey(key)) {
      return common::Error::New("header name " + common::Quote(name) +
                                " must be one or more letters, digits, '_', '.' or '-'");
    }
    if (!common::IsMetadataValue(key, value)) {
      return common::Error::New("the value of header " + common::Quote(name) +
                                (key.ends_with("-bin")
                                     ? " must not hold CR, LF or NUL"
                                     : " must be printable ASCII (0x20 to 0x7E)"));
    }
  }
  return {};
}

Props Default(const char* value) { return Props().Default(value); }

Props Choice(const char* value, std::vector<std::string> options) {
  return Props().Default(value).Options(std::move(options));
}

GroupOf<logging::LogConf> LogDescription() {
  using L = logging::LogConf;
  GroupOf<L> g;
  g.Field("ServiceName", &L::ServiceName, Optional())
      .Field("Mode", &L::Mode, Choice("console", {"console", "file", "volume"}))
      .Field("Encoding", &L::Encoding, Choice("json", {"json", "plain"}))
      .Field("TimeFormat", &L::TimeFormat, Optional())
      .Field("Path", &L::Path, Default("logs"))
      .Field("Level", &L::Level, Choice("info", {"debug", "info", "error", "severe"}))
      .Field("MaxContentLength", &L::MaxContentLength, Optional())
      .Field("Compress", &L::Compress, Optional())
      .Field("Stat", &L::Stat, Default("true"))
      .Field("KeepDays", &L::KeepDays, Optional())
      .Field("StackCooldownMillis", &L::StackCooldownMillis, Default("100"))
      .Field("MaxBackups", &L::MaxBackups, Default("0"))
      .Field("MaxSize", &L::MaxSize, Default("0"))
      .Field("Rotation", &L::Rotation, Choice("daily", {"daily", "size"}));
  return g;
}

GroupOf<envelope::PrometheusConf> PrometheusDescription() {
  using P = envelope::PrometheusConf;
  GroupOf<P> g;
  g.Field("Host", &P::Host, Optional())
      .Field("Port", &P::Port, Default("9101"))
      .Field("Path", &P::Path, Default("/metrics"));
  return g;
}

GroupOf<envelope::TelemetryConf> TelemetryDescription() {
  using T = envelope::TelemetryConf;
  GroupOf<T> g;
  g.Field("Name", &T::Name, Optional())
      .Field("Endpoint", &T::Endpoint, Optional())
      .Field("Sampler", &T::Sampler, Default("1.0"))
      .Field("Batcher", &T::Batcher,
             Choice("jaeger", {"jaeger", "zipkin", "otlpgrpc", "otlphttp", "file"}))
      .Field("OtlpHeaders", &T::OtlpHeaders,
             Props().Optional().Hide(Secret::kEveryValue).Check(CheckOtlpHeaders))
      .Field("OtlpHttpPath", &T::OtlpHttpPath, Optional())
      .Field("Disabled", &T::Disabled, Optional());
  return g;
}

GroupOf<envelope::DevServerConf> DevServerDescription() {
  using D = envelope::DevServerConf;
  GroupOf<D> g;
  g.Field("Enabled", &D::Enabled, Default("true"))
      .Field("Host", &D::Host, Optional())
      .Field("Port", &D::Port, Default("6060"))
      .Field("MetricsPath", &D::MetricsPath, Default("/metrics"))
      .Field("HealthPath", &D::HealthPath, Default("/healthz"))
      .Field("EnableMetrics", &D::EnableMetrics, Default("true"))
      .Field("EnablePprof", &D::EnablePprof, Default("true"));
  return g;
}

GroupOf<envelope::EtcdConf> EtcdDescription() {
  using E = envelope::EtcdConf;
  GroupOf<E> g;
  g.Field("Hosts", &E::Hosts)
      .Field("Key", &E::Key)
      .Field("ID", &E::ID, Optional())
      .Field("User", &E::User, Optional())
      .Field("Pass", &E::Pass, Password())
      .Field("CertFile", &E::CertFile, Optional())
      .Field("CertKeyFile", &E::CertKeyFile, Props().With("CertFile"))
      .Field("CACertFile", &E::CACertFile, Props().With("CertFile"))
      .Field("InsecureSkipVerify", &E::InsecureSkipVerify, Optional());
  return g;
}

// The keys every Redis node has after its Host.
template <typename N>
void RedisNodeKeys(GroupOf<N>* g) {
  g->Field("Type", &N::Type, Choice("node", {"node", "cluster"}))
      .Field("Pass", &N::Pass, Password())
      .Field("Tls", &N::Tls, Optional())
      .Field("NonBlock", &N::NonBlock, Default("true"))
      .Field("PingTimeout", &N::PingTimeout, Default("1s"));
}

GroupOf<envelope::RedisConf> RedisDescription() {
  using R = envelope::RedisConf;
  GroupOf<R> g;
  g.Field("Host", &R::Host);
  RedisNodeKeys(&g);
  g.Field("Key", &R::Key);
  return g;
}

GroupOf<envelope::MiddlewaresConf> MiddlewaresDescription() {
  using M = envelope::MiddlewaresConf;
  using S = envelope::StatConfConf;
  GroupOf<S> stat;
  stat.Field("SlowThreshold", &S::SlowThreshold, Default("500ms"))
      .Field("IgnoreContentMethods", &S::IgnoreContentMethods, Optional());
  GroupOf<M> g;
  g.Field("Trace", &M::Trace, Default("true"))
      .Field("Recover", &M::Recover, Default("true"))
      .Field("Stat", &M::Stat, Default("true"))
      .Group("StatConf", &M::StatConf, stat, Optional())
      .Field("Prometheus", &M::Prometheus, Default("true"))
      .Field("Breaker", &M::Breaker, Default("true"));
  return g;
}

GroupOf<CacheRedisNode> CacheRedisDescription() {
  using N = CacheRedisNode;
  GroupOf<N> g;
  g.Field("Host", &N::Host);
  RedisNodeKeys(&g);
  g.Field("Weight", &N::Weight, Default("100"));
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

  GroupOf<C> g;
  // Server settings.
  g.Field("Name", &C::Name)
      .Group("Log", &C::Log, LogDescription())
      .Field("Mode", &C::Mode, Choice("pro", {"dev", "test", "rt", "pre", "pro"}))
      .Field("MetricsUrl", &C::MetricsUrl, Optional())
      .Group("Prometheus", &C::Prometheus, PrometheusDescription(), Optional())
      .Group("Telemetry", &C::Telemetry, TelemetryDescription(), Optional())
      .Group("DevServer", &C::DevServer, DevServerDescription(), Optional())
      .Field("ListenOn", &C::ListenOn)
      .Group("Etcd", &C::Etcd, EtcdDescription(), Optional())
      .Field("Auth", &C::Auth, Optional())
      .Group("Redis", &C::Redis, RedisDescription(), Optional())
      .Field("StrictControl", &C::StrictControl, Optional())
      .Field("Timeout", &C::Timeout, Default("2000"))
      .Field("CpuThreshold", &C::CpuThreshold, Props().Default("900").Range(0, 1000))
      .Field("Health", &C::Health, Default("true"))
      .Group("Middlewares", &C::Middlewares, MiddlewaresDescription());
  // The service's own keys.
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
