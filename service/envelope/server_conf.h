// Settings of the RPC server and its envelope: the top-level keys of the
// configuration file that belong to the server (name, log, mode, metrics,
// telemetry, dev server, listening address, etcd, token check, time-out,
// shedding, health and the built-in links).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/err/error.h"
#include "service/logging/log_conf.h"

namespace envelope {

using Duration = std::chrono::nanoseconds;

struct PrometheusConf {
  std::string Host;
  int64_t Port = 0;
  std::string Path;
};

struct TelemetryConf {
  std::string Name;
  std::string Endpoint;
  double Sampler = 0;
  std::string Batcher;
  std::map<std::string, std::string> OtlpHeaders;
  std::string OtlpHttpPath;
  bool Disabled = false;
};

struct DevServerConf {
  bool Enabled = false;
  std::string Host;
  int64_t Port = 0;
  std::string MetricsPath;
  std::string HealthPath;
  bool EnableMetrics = false;
  bool EnablePprof = false;
};

struct EtcdConf {
  std::vector<std::string> Hosts;
  std::string Key;
  int64_t ID = 0;
  std::string User;
  std::string Pass;
  std::string CertFile;
  std::string CertKeyFile;
  std::string CACertFile;
  bool InsecureSkipVerify = false;
};

struct RedisConf {
  std::string Host;
  std::string Type;
  std::string Pass;
  bool Tls = false;
  bool NonBlock = false;
  Duration PingTimeout{0};
  std::string Key;
};

struct StatConfConf {
  Duration SlowThreshold{0};
  std::vector<std::string> IgnoreContentMethods;
};

struct MiddlewaresConf {
  bool Trace = true;
  bool Recover = true;
  bool Stat = true;
  StatConfConf StatConf;
  bool Prometheus = true;
  bool Breaker = true;
};

struct RpcServerConf {
  std::string Name;
  logging::LogConf Log;
  std::string Mode = "pro";
  std::string MetricsUrl;
  PrometheusConf Prometheus;
  TelemetryConf Telemetry;
  DevServerConf DevServer;
  std::string ListenOn;
  EtcdConf Etcd;
  bool Auth = false;
  RedisConf Redis;
  bool StrictControl = false;
  int64_t Timeout = 2000;      // milliseconds
  int64_t CpuThreshold = 900;  // thousandths of one CPU
  bool Health = true;
  MiddlewaresConf Middlewares;

  // True when registration in etcd is configured.
  bool HasEtcd() const { return !Etcd.Hosts.empty() && !Etcd.Key.empty(); }
  // With Auth on: "empty redis host", "empty redis type" or "empty redis key".
  common::Error Validate() const;
};

}  // namespace envelope
