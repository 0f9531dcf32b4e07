// The RPC server: built from the server settings and a registration callback,
// it validates the settings, assembles the call envelope, runs the service
// set-up, and serves until a graceful stop. Every service (the registered
// ones, health, reflection) is served through the same chain: unary methods
// on the library's unary path, streams and unknown paths through the router.
#pragma once

#include <grpcpp/server.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/envelope/chain.h"
#include "service/envelope/health.h"
#include "service/envelope/registrar.h"
#include "service/envelope/router.h"
#include "service/envelope/server_conf.h"
#include "service/envelope/stream_threads.h"
#include "service/envelope/unary_service.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

using RegisterFn = std::function<void(ServiceRegistrar&)>;

// How much work the server takes on at once; beyond it, calls are refused at
// once with UNAVAILABLE instead of waiting without bound.
struct ServerLimits {
  // Workers for unary operations that may block, and calls that may wait for
  // one ("server busy: too many calls waiting" beyond).
  size_t unary_workers = WorkerPool::DefaultSize();
  size_t unary_queue = 1024;
  // Streams served at once, each on a thread of its own ("server busy: too
  // many streams" beyond).
  size_t streams = 256;
};

class CallsInFlight;

class RpcServer {
 public:
  // Validate, the chain of links, service set-up (log output first). Any
  // failure takes the fatal stop.
  static std::unique_ptr<RpcServer> MustNew(const RpcServerConf& conf, RegisterFn register_fn);

  // A server with the given chain and no validation or set-up.
  RpcServer(RpcServerConf conf, RegisterFn register_fn, Chain chain,
            ServerLimits limits = ServerLimits());
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listen, then Serve. Returns when serving has ended (after Shutdown), or
  // at once with an error when listening failed.
  common::Error Start();
  // Calls the registration callback, adds health (when Health is on), listens
  // on ListenOn and serves in the background; marks the server ready. Once only.
  common::Error Listen();
  // Blocks until Shutdown has ended serving (returns at once if not listening).
  void Serve();
  // Health turns NOT_SERVING, no new calls are taken (connections get their
  // GOAWAY), calls still running after `grace` are cancelled; once no call is
  // in flight the remaining connections are closed, so that idle callers do
  // not hold the stop. Returns when serving has ended. May be called from any
  // thread, also before Listen.
  void Shutdown(std::chrono::nanoseconds grace);
  // Closes the log output.
  void Stop();

  int port() const { return port_; }  // the bound port, after Listen
  bool ready() const { return ready_.load(); }
  HealthServer& health() { return health_; }

 private:
  const RpcServerConf conf_;
  RegisterFn register_fn_;
  const Chain chain_;
  ServiceRegistrar registrar_;
  HealthServer health_;
  WorkerPool unary_pool_;
  StreamThreads stream_threads_;
  std::unique_ptr<UnaryService> unary_service_;
  std::unique_ptr<Router> router_;
  common::Mutex mu_;
  bool listened_ ABSL_GUARDED_BY(mu_) = false;
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
  int port_ = 0;
  std::atomic<bool> ready_{false};
  std::unique_ptr<CallsInFlight> calls_;
  std::unique_ptr<grpc::Server> server_ ABSL_GUARDED_BY(mu_);  // destroyed first
};

}  // namespace envelope
