// A small gRPC client for tests: unary calls with raw payload bytes on any
// path, typed calls over the same, and the listening address of a server.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace envelope::testing {

struct RawReply {
  grpc::Status status;
  std::string body;  // the response bytes (OK only)
};

using Headers = std::multimap<std::string, std::string>;

// An insecure channel with no receive limit.
std::shared_ptr<grpc::Channel> Dial(const std::string& target);

RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& payload,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 const Headers& headers = {});
// The same with a context of the caller's (deadline, metadata, cancellation).
RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& payload,
                 grpc::ClientContext* ctx);

// Encodes `in`, calls `path`, decodes into *out when OK.
grpc::Status Call(grpc::Channel& channel, const std::string& path,
                  const google::protobuf::Message& in, google::protobuf::Message* out,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds limit);

}  // namespace envelope::testing
