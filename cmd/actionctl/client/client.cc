#include "cmd/actionctl/client/client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>  // serialization of protobuf messages
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <future>
#include <thread>

namespace actionclient {

grpc::Status Client::Call(const std::string& method, const google::protobuf::Message& request,
                          google::protobuf::Message* response, const CallOptions& options) {
  std::vector<std::string> addresses = targets_->Addresses();
  if (addresses.empty()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no address to call");
  const auto deadline = std::chrono::system_clock::now() + options.timeout;
  const std::size_t first = turn_.fetch_add(1);
  grpc::Status status;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (attempt > 0) {
      // Once every address has refused, wait a little before the next round.
      if (attempt >= static_cast<int>(addresses.size())) {
        std::this_thread::sleep_for(kRetryPause *
                                    (attempt - static_cast<int>(addresses.size()) + 1));
      }
      if (std::chrono::system_clock::now() >= deadline) break;
      addresses = targets_->Addresses();  // a dropped address is not tried again
      if (addresses.empty()) break;
    }
    const std::string& address = addresses[(first + attempt) % addresses.size()];
    bool refused_unstarted = false;
    status = CallOnce(address, addresses, method, request, response, options, deadline,
                      &refused_unstarted);
    if (!refused_unstarted) break;
  }
  return status;
}

grpc::Status Client::CallOnce(const std::string& address, const std::vector<std::string>& live,
                              const std::string& method, const google::protobuf::Message& request,
                              google::protobuf::Message* response, const CallOptions& options,
                              std::chrono::system_clock::time_point deadline,
                              bool* refused_unstarted) {
  if (on_attempt_) on_attempt_(address);
  grpc::ClientContext ctx;
  ctx.set_deadline(deadline);
  if (!options.app.empty()) ctx.AddMetadata("app", options.app);
  if (!options.token.empty()) ctx.AddMetadata("token", options.token);
  if (!options.traceparent.empty()) ctx.AddMetadata("traceparent", options.traceparent);

  grpc::TemplatedGenericStub<google::protobuf::Message, google::protobuf::Message> stub(
      ChannelFor(address, live));
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  grpc::Status status = done.get_future().get();
  // UNAVAILABLE: nothing listens there, the connection is going away, or the
  // instance refused the call before its operation started (busy). CANCELLED
  // that this client did not ask for, before the deadline: an instance that
  // began its graceful stop cancels the calls it has received but not started;
  // the calls it has started always run to their end.
  *refused_unstarted = status.error_code() == grpc::StatusCode::UNAVAILABLE ||
                       (status.error_code() == grpc::StatusCode::CANCELLED &&
                        std::chrono::system_clock::now() < deadline);
  return status;
}

std::shared_ptr<grpc::Channel> Client::ChannelFor(const std::string& address,
                                                  const std::vector<std::string>& live) {
  std::lock_guard<std::mutex> lock(mu_);
  if (channels_.size() >= live.size()) {  // an address may have gone: drop its channel
    std::erase_if(channels_, [&live](const auto& entry) {
      return std::find(live.begin(), live.end(), entry.first) == live.end();
    });
  }
  auto& channel = channels_[address];
  if (!channel) {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(-1);  // the service answers up to 2 GiB
    // An instance back at the same address (a restart) is dialled again soon.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  }
  return channel;
}

}  // namespace actionclient
