// A client of the action.Action service: unary calls by full method name with
// any request and response message, each sent to the next address of its
// Targets in turn (round-robin), one channel kept per address. Thread-safe.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/actionctl/client/targets.h"

namespace actionclient {

// What one call carries besides its request.
struct CallOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  std::string app;          // metadata "app" when not empty
  std::string token;        // metadata "token" when not empty
  std::string traceparent;  // metadata "traceparent" when not empty
};

class Client {
 public:
  explicit Client(std::shared_ptr<const Targets> targets) : targets_(std::move(targets)) {}

  // Calls `method` (e.g. "/action.Action/Ping") and decodes the answer into
  // *response. UNAVAILABLE "no address to call" when the targets are empty.
  grpc::Status Call(const std::string& method, const google::protobuf::Message& request,
                    google::protobuf::Message* response, const CallOptions& options);

 private:
  // The channel of `address`; channels of addresses no longer in `live` are
  // closed on the way.
  std::shared_ptr<grpc::Channel> ChannelFor(const std::string& address,
                                            const std::vector<std::string>& live);

  std::shared_ptr<const Targets> targets_;
  std::atomic<std::size_t> turn_{0};
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels_;  // guarded by mu_
};

}  // namespace actionclient
