#include "cmd/actionctl/client/client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <array>
#include <future>
#include <thread>

// The generated stubs bring the library's serialisation of protobuf messages.
#include "api/proto/action.grpc.pb.h"
#include "cmd/actionctl/client/metadata_text.h"
#include "cmd/actionctl/client/refusal.h"
#include "common/sync/mutex.h"

namespace actionclient {
namespace {

enum class Connection { kOpen, kFailed, kTimedOut };

// Opens the channel's connection, or waits for the one being opened, until
// the deadline. kFailed: an attempt failed (or had failed and the channel
// waits before the next); nothing can have been sent through it.
Connection Connect(grpc::Channel& channel, std::chrono::system_clock::time_point deadline) {
  for (grpc_connectivity_state state = channel.GetState(/*try_to_connect=*/true);;
       state = channel.GetState(/*try_to_connect=*/true)) {
    switch (state) {
      case GRPC_CHANNEL_READY:
        return Connection::kOpen;
      case GRPC_CHANNEL_TRANSIENT_FAILURE:
      case GRPC_CHANNEL_SHUTDOWN:
        return Connection::kFailed;
      case GRPC_CHANNEL_IDLE:
      case GRPC_CHANNEL_CONNECTING:
        break;
    }
    if (!channel.WaitForStateChange(state, deadline)) return Connection::kTimedOut;
  }
}

// The metadata entries a call carries; an empty value is left out.
std::array<std::pair<const char*, const std::string*>, 3> Metadata(const CallOptions& options) {
  return {
      {{"app", &options.app}, {"token", &options.token}, {"traceparent", &options.traceparent}}};
}

}  // namespace

grpc::Status Client::Call(const std::string& method, const google::protobuf::Message& request,
                          google::protobuf::Message* response, const CallOptions& options) {
  for (const auto& [key, value] : Metadata(options)) {
    if (value->empty()) continue;
    if (common::Error err = CheckMetadata(key, *value)) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, err.text());
    }
  }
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
    bool not_run = false;
    status = CallOnce(address, addresses, method, request, response, options, deadline, &not_run);
    if (!not_run) break;
  }
  return status;
}

grpc::Status Client::CallOnce(const std::string& address, const std::vector<std::string>& live,
                              const std::string& method, const google::protobuf::Message& request,
                              google::protobuf::Message* response, const CallOptions& options,
                              std::chrono::system_clock::time_point deadline, bool* not_run) {
  if (on_attempt_) on_attempt_(address);
  std::shared_ptr<grpc::Channel> channel = ChannelFor(address, live);
  // Sent only through an open connection: a failure before it opened proves
  // that the call never left, one after it does not.
  switch (Connect(*channel, deadline)) {
    case Connection::kOpen:
      break;
    case Connection::kFailed:
      *not_run = true;
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "failed to connect to " + address);
    case Connection::kTimedOut:
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  }

  grpc::ClientContext ctx;
  ctx.set_deadline(deadline);
  for (const auto& [key, value] : Metadata(options)) {
    if (!value->empty()) ctx.AddMetadata(key, *value);
  }

  grpc::TemplatedGenericStub<google::protobuf::Message, google::protobuf::Message> stub(channel);
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  grpc::Status status = done.get_future().get();
  *not_run = RefusedWithoutRunning(status, std::chrono::system_clock::now() < deadline);
  return status;
}

std::shared_ptr<grpc::Channel> Client::ChannelFor(const std::string& address,
                                                  const std::vector<std::string>& live) {
  common::MutexLock lock(&mu_);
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
    // The connection is this channel's own, not one shared with other
    // channels of the process: its state is what Connect judges by.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
  }
  return channel;
}

}  // namespace actionclient
