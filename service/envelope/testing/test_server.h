// An RpcServer for tests: listens on a free loopback port with the given
// services and chain, and shuts down when destroyed.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>

#include "service/envelope/rpc_server.h"
#include "service/envelope/testing/raw_client.h"

namespace envelope::testing {

class TestServer {
 public:
  explicit TestServer(RegisterFn register_fn, Chain chain = {}, bool health = true,
                      ServerLimits limits = ServerLimits()) {
    RpcServerConf conf;
    conf.ListenOn = "127.0.0.1:0";
    conf.Health = health;
    server_ = std::make_unique<RpcServer>(conf, std::move(register_fn), std::move(chain), limits);
    common::Error err = server_->Listen();
    EXPECT_FALSE(err) << err.text();
    channel_ = Dial("127.0.0.1:" + std::to_string(server_->port()));
  }
  ~TestServer() { server_->Shutdown(std::chrono::nanoseconds(0)); }

  RpcServer& server() { return *server_; }
  grpc::Channel& channel() { return *channel_; }
  const std::shared_ptr<grpc::Channel>& shared_channel() { return channel_; }

 private:
  std::unique_ptr<RpcServer> server_;
  std::shared_ptr<grpc::Channel> channel_;
};

// The name of the calling thread: "rpc-unary" on the server's unary worker
// pool, so a test can tell where a handler or link ran.
inline std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace envelope::testing
