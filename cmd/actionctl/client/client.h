// A client of the action.Action service: unary calls by full method name with
// any request and response message, each sent to the next address of its
// Targets in turn (round-robin), one channel kept per address while the
// address is live. A call is sent only once the address's connection is open;
// a call that provably did not run there (no connection could be opened, or
// the instance refused it without running it, refusal.h) goes on to the next
// address, at most kMaxAttempts times within its time limit, with a short
// pause once every address has refused. Any other failure, a connection lost
// after the call was sent among them, is the call's answer. Thread-safe.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cmd/actionctl/client/targets.h"
#include "common/sync/mutex.h"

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
  static constexpr int kMaxAttempts = 5;
  static constexpr std::chrono::milliseconds kRetryPause{25};

  // The first call goes to the address at `first_turn` (modulo their count).
  explicit Client(std::shared_ptr<const Targets> targets, std::size_t first_turn = 0)
      : targets_(std::move(targets)), turn_(first_turn) {}

  // Calls `method` (e.g. "/action.Action/Ping") and decodes the answer into
  // *response. UNAVAILABLE "no address to call" when the targets are empty,
  // "failed to connect to <address>" when no connection could be opened;
  // INVALID_ARGUMENT when gRPC would refuse a metadata text of `options`.
  grpc::Status Call(const std::string& method, const google::protobuf::Message& request,
                    google::protobuf::Message* response, const CallOptions& options);

  // Called with the address before every attempt of a call (set before the
  // first call; for measurements).
  void set_on_attempt(std::function<void(const std::string& address)> f) {
    on_attempt_ = std::move(f);
  }

 private:
  grpc::Status CallOnce(const std::string& address, const std::vector<std::string>& live,
                        const std::string& method, const google::protobuf::Message& request,
                        google::protobuf::Message* response, const CallOptions& options,
                        std::chrono::system_clock::time_point deadline, bool* not_run);
  // The channel of `address`; channels of addresses no longer in `live` are
  // closed on the way.
  std::shared_ptr<grpc::Channel> ChannelFor(const std::string& address,
                                            const std::vector<std::string>& live);

  std::shared_ptr<const Targets> targets_;
  std::function<void(const std::string&)> on_attempt_;
  std::atomic<std::size_t> turn_;
  common::Mutex mu_;
  std::map<std::string, std::shared_ptr<grpc::Channel>> channels_ ABSL_GUARDED_BY(mu_);
};

}  // namespace actionclient
