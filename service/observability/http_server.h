// A small HTTP server for operator routes (metrics, health, profiling), built
// on cpp-httplib and bounded so that slow or hostile clients cannot hold the
// process: a fixed number of worker threads, a bounded queue of accepted
// connections (beyond it a connection is answered 503 and closed at once),
// one request per connection, a limit on the bytes of a request, a time-out
// per read or write and an overall time limit per connection. Handlers run on
// the worker threads. Start/Stop are for one owner thread; the rest is
// thread-safe.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/err/error.h"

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

  // Called from a handler: allows the connection being served `extra` more
  // time (a profile taken over a period).
  static void ExtendConnectionTime(std::chrono::milliseconds extra);

 private:
  bool process_and_close_socket(socket_t sock) override;

  class Queue;
  const HttpServerLimits limits_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listen_ended_{false};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace observability
