/*
 * Gives tests a blocking client that needs no generated stubs. Calls go through the raw-bytes
 * CallRaw taking a ClientContext: the timeout form builds that context first, and Call adds
 * protobuf encoding and decoding around it. Dial supplies the channel, and WaitForPort polls until
 * a server accepts connections.
 */
#include "service/envelope/testing/raw_client.h"

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace envelope::testing {

std::shared_ptr<grpc::Channel> Dial(const std::string& target) {
  grpc::ChannelArguments args;
  // -1 lifts the limit; the library's default would refuse received messages above 4 MB on the
  // client.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& payload,
                 std::chrono::milliseconds timeout, const Headers& headers) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  for (const auto& [k, v] : headers) ctx.AddMetadata(k, v);
  return CallRaw(channel, path, payload, &ctx);
}

RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& payload,
                 grpc::ClientContext* ctx) {
  grpc::Slice slice(payload);
  grpc::ByteBuffer request(&slice, 1);
  grpc::ByteBuffer response;
  // The method keeps the pointer and does not copy the text, so path must stay alive through the
  // blocking call below.
  grpc::internal::RpcMethod method(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
  RawReply reply;
  reply.status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
      &channel, method, ctx, request, &response);
  if (reply.status.ok()) {
    grpc::Slice out;
    // The response may arrive in several slices and is joined into one here. If that fails, body
    // stays empty while status is still OK.
    if (response.DumpToSingleSlice(&out).ok()) {
      reply.body.assign(reinterpret_cast<const char*>(out.begin()), out.size());
    }
  }
  return reply;
}

grpc::Status Call(grpc::Channel& channel, const std::string& path,
                  const google::protobuf::Message& in, google::protobuf::Message* out,
                  std::chrono::milliseconds timeout) {
  RawReply reply = CallRaw(channel, path, in.SerializeAsString(), timeout);
  // A failed call leaves *out untouched, and an undecodable answer turns an OK status into
  // DATA_LOSS.
  if (reply.status.ok() && !out->ParseFromString(reply.body)) {
    return grpc::Status(grpc::StatusCode::DATA_LOSS, "response does not decode");
  }
  return reply.status;
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  // The steady clock keeps the wait unaffected by wall-clock changes. A zero limit returns false
  // without one attempt.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // A fresh socket per attempt, because one whose connect failed cannot be portably reused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace envelope::testing
