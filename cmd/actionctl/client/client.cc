#include "cmd/actionctl/client/client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/proto_utils.h>  // serialization of protobuf messages
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <future>

namespace actionclient {

grpc::Status Client::Call(const std::string& method, const google::protobuf::Message& request,
                          google::protobuf::Message* response, const CallOptions& options) {
  std::vector<std::string> addresses = targets_->Addresses();
  if (addresses.empty()) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "no address to call");
  const auto deadline = std::chrono::system_clock::now() + options.timeout;
  const std::size_t first = turn_.fetch_add(1);
  grpc::Status status;
  // UNAVAILABLE means the call did not run: the instance is stopping, not
  // listening yet, or refused it before its operation started. The next
  // address gets it, each address at most once.
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[(first + i) % addresses.size()];
    status = CallOnce(address, addresses, method, request, response, options, deadline);
    if (status.error_code() != grpc::StatusCode::UNAVAILABLE) break;
    if (std::chrono::system_clock::now() >= deadline) break;
  }
  return status;
}

grpc::Status Client::CallOnce(const std::string& address, const std::vector<std::string>& live,
                              const std::string& method, const google::protobuf::Message& request,
                              google::protobuf::Message* response, const CallOptions& options,
                              std::chrono::system_clock::time_point deadline) {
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
  return done.get_future().get();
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
