// The Redis client of the token check. `Type` "node" talks to one server,
// "cluster" to a cluster (slot map from CLUSTER SLOTS, MOVED and ASK
// redirections followed). Connections come from a bounded pool per server and
// are authenticated with `Pass` when it is set; with `Tls` they use TLS with
// the system's trusted certificates. Every command runs under a time limit,
// the call's deadline when earlier, so a hung server cannot hold a call.
// Each command is recorded in redis_client_requests_duration_ms and its
// failures in redis_client_requests_error_total. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "service/redis/reply.h"

namespace redis {

struct Options {
  std::string Host;  // host:port; for a cluster, seed nodes separated by commas
  std::string Type = "node";
  std::string Pass;
  bool Tls = false;
  // The longest a command may take, the call's deadline aside.
  std::chrono::milliseconds CommandTimeout{3000};
  // Connections per server, in use and idle together.
  size_t PoolSize = 32;
  // For a cluster, servers with a pool at once (seeds, slot owners and
  // redirection targets). The tokens sit in one hash, so in one slot: a few
  // nodes serve it.
  size_t MaxNodes = 16;
};

class Client {
 public:
  explicit Client(Options options) : options_(std::move(options)) {}
  virtual ~Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one command that may safely run twice (a read); an error reply
  // comes back as an error with its text.
  common::Result<Reply> Do(const common::Context& ctx, const std::vector<std::string>& args);

  // The field's value; ErrNil() when the hash or the field does not exist.
  common::Result<std::string> HGet(const common::Context& ctx, const std::string& key,
                                   const std::string& field);
  // PING within `timeout`.
  common::Error Ping(std::chrono::nanoseconds timeout);

  const Options& options() const { return options_; }

 protected:
  // Runs the command by the deadline; an error reply is a value here.
  virtual common::Result<Reply> Exec(const std::vector<std::string>& args,
                                     std::chrono::steady_clock::time_point deadline) = 0;

 private:
  const Options options_;
};

// Fails only on settings it cannot use (an unknown type, TLS set-up); no
// connection is made here.
common::Result<std::unique_ptr<Client>> NewClient(const Options& options);

}  // namespace redis
