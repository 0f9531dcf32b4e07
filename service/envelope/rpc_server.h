// The RPC server: built from the server settings and a registration callback,
// it validates the settings, assembles the call envelope, runs the service
// set-up, and serves until a graceful stop.
#pragma once

#include <functional>
#include <memory>

#include "common/err/error.h"
#include "service/envelope/server_conf.h"

namespace envelope {

class ServiceRegistrar;  // where the registration callback adds its services
using RegisterFn = std::function<void(ServiceRegistrar&)>;

class RpcServer {
 public:
  // Validate, call statistics, server shell, the server's own links, service
  // set-up (log output first). Any failure takes the fatal stop.
  static std::unique_ptr<RpcServer> MustNew(const RpcServerConf& conf, RegisterFn register_fn);
  virtual ~RpcServer() = default;

  // Registers in etcd when configured, listens on ListenOn, calls the
  // registration callback, adds health, serves. Returns when serving has ended
  // (an error when registration or listening failed).
  virtual common::Error Start() = 0;
  // Closes the log output.
  virtual void Stop() = 0;
};

}  // namespace envelope
