// Settings of the RPC server: the top-level keys of the configuration file
// that belong to the server. Each group is owned by the component that reads
// it (log output, metrics endpoint, dev server, telemetry, registration, token
// check, links); this record assembles them with the envelope's own keys, and
// ServerKeys describes them to the loader in the file's order. A
// default-constructed RpcServerConf is a file with no server key but the
// mandatory ones: every default of the envelope's own keys is written here,
// once, and the optional groups are left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/err/error.h"
#include "service/config_loader/schema.h"
#include "service/envelope/links/auth_conf.h"
#include "service/envelope/middlewares_conf.h"
#include "service/logging/log_conf.h"
#include "service/observability/dev_server_conf.h"
#include "service/observability/prometheus_conf.h"
#include "service/observability/telemetry/telemetry_conf.h"
#include "service/registration/etcd_conf.h"

namespace envelope {

struct RpcServerConf {
  // The service's name: log output, telemetry, statistics.
  std::string Name;
  logging::LogConf Log;
  // dev, test, rt, pre or pro; alert reports are sent in pro only, reflection
  // is served in dev and test.
  std::string Mode = "pro";
  // Where the minute statistics are posted; empty: not posted.
  std::string MetricsUrl;
  observability::PrometheusConf Prometheus;
  telemetry::TelemetryConf Telemetry;
  observability::DevServerConf DevServer;
  // host:port to listen on.
  std::string ListenOn;
  registration::EtcdConf Etcd;
  // The token check, with its Redis and its answer to a failed lookup
  // (StrictControl: INTERNAL, else UNAUTHENTICATED).
  bool Auth = false;
  AuthRedisConf Redis;
  bool StrictControl = false;
  // The call time-out; 0: none.
  std::chrono::milliseconds Timeout{2000};
  // Load shedding above this CPU usage, in thousandths of one CPU (0 to
  // 1000); 0: no shedding.
  int64_t CpuThreshold = 900;
  // Serve the health service.
  bool Health = true;
  MiddlewaresConf Middlewares;

  // True when registration in etcd is configured.
  bool HasEtcd() const { return Etcd.Configured(); }
  // With Auth on: "empty redis host", "empty redis type" or "empty redis key".
  common::Error Validate() const;
};

// The keys of the server settings, in the file's order, for RpcServerConf or
// a service's configuration derived from it, which appends its own keys.
template <typename C>
requires std::is_base_of_v<RpcServerConf, C> config_loader::GroupOf<C> ServerKeys() {
  using config_loader::Props;
  const RpcServerConf d;
  config_loader::GroupOf<C> g;
  g.Field("Name", &C::Name)
      .Group("Log", &C::Log, logging::LogKeys())
      .Field("Mode", &C::Mode,
             Props().DefaultOf(d.Mode).Options({"dev", "test", "rt", "pre", "pro"}))
      .Field("MetricsUrl", &C::MetricsUrl, Props().Optional())
      .Group("Prometheus", &C::Prometheus, observability::PrometheusKeys(), Props().Optional())
      .Group("Telemetry", &C::Telemetry, telemetry::TelemetryKeys(), Props().Optional())
      .Group("DevServer", &C::DevServer, observability::DevServerKeys(), Props().Optional())
      .Field("ListenOn", &C::ListenOn)
      .Group("Etcd", &C::Etcd, registration::EtcdKeys(), Props().Optional())
      .Field("Auth", &C::Auth, Props().Optional())
      .Group("Redis", &C::Redis, AuthRedisKeys(), Props().Optional())
      .Field("StrictControl", &C::StrictControl, Props().Optional())
      .Field("Timeout", &C::Timeout, Props().DefaultOf(d.Timeout))
      .Field("CpuThreshold", &C::CpuThreshold, Props().DefaultOf(d.CpuThreshold).Range(0, 1000))
      .Field("Health", &C::Health, Props().DefaultOf(d.Health))
      .Group("Middlewares", &C::Middlewares, MiddlewaresKeys());
  return g;
}

}  // namespace envelope
