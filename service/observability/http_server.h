// A small HTTP server for operator routes (metrics, health, profiling), built
// on cpp-httplib and bounded so that slow or hostile clients cannot hold the
// process: a fixed number of worker threads, a bounded queue of accepted
// connections (beyond it a connection is answered 503 and closed at once),
// one request per connection, a limit on the bytes of a request, a time-out
// per read or write and an overall time limit per connection, counted from
// its accept (time spent queued counts). Handlers run on the worker threads;
// long work (a profile over a period) runs aside, on one thread of its own,
// one job at a time. Start/Stop are for one owner thread; the rest is
// thread-safe.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/err/error.h"
#include "common/sync/mutex.h"

namespace observability {

struct HttpServerLimits {
  int threads = 4;
  size_t queued_connections = 32;
  size_t max_request_bytes = 64 * 1024;  // request line, headers and body
  std::chrono::milliseconds io_timeout{5000};
  std::chrono::milliseconds connection_time{10000};
};

class BoundedHttpServer : public httplib::Server {
 public:
  explicit BoundedHttpServer(HttpServerLimits limits = {});
  ~BoundedHttpServer() override;

  // Binds host:port (port 0: any free port) and serves on a thread of its own.
  // The error carries the reason when the address cannot be bound.
  common::Error Start(const std::string& host, int port);
  // Stops accepting, waits for the serving thread. Connections being served
  // finish within their time limit.
  void Stop();
  int port() const { return port_; }

  // Called from a handler: hands the connection to `job`, which fills the
  // response on the server's aside thread, freeing the worker at once; the
  // response is then sent and the connection closed. What the handler itself
  // answers is dropped. False, and nothing handed over, while another job
  // runs (or outside a handler of this class).
  using AsideJob = std::function<void(httplib::Response&)>;
  static bool RunAside(AsideJob job);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Runs `job` on the aside thread, answering on `sock` and closing it.
  void StartAside(socket_t sock, AsideJob job);

  class Queue;
  const HttpServerLimits limits_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;
  std::thread thread_;

  // The aside job, reserved by a handler until it has its response, and the
  // thread of the last one (which joins the one before it).
  common::Mutex aside_mu_;
  bool aside_busy_ ABSL_GUARDED_BY(aside_mu_) = false;
  std::thread aside_ ABSL_GUARDED_BY(aside_mu_);
};

}  // namespace observability
