/*
 * Runs real servers on loopback and checks listening, stopping and registration from the outside.
 * Servers are built with an empty chain straight from the constructor, so no validation or log
 * set-up runs. Most ask for port 0, let the system pick a free port and read it back with port()
 * after Listen. An Error tests true when it holds a failure, so ASSERT_FALSE on Listen means
 * success.
 */
#include "service/envelope/rpc_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "grpc/health/v1/health.pb.h"
#include "service/envelope/testing/raw_client.h"

namespace envelope {
namespace {

using namespace std::chrono_literals;

RpcServerConf Conf(const std::string& listen_on) {
  RpcServerConf conf;
  conf.ListenOn = listen_on;
  return conf;
}

// Relies on Health being on by default: the health service answers even when no registration
// callback is given.
bool Serving(int port) {
  auto channel = testing::Dial("127.0.0.1:" + std::to_string(port));
  grpc::health::v1::HealthCheckResponse out;
  return testing::Call(*channel, "/grpc.health.v1.Health/Check",
                       grpc::health::v1::HealthCheckRequest(), &out, 5s)
      .ok();
}

TEST(RpcServerTest, ATakenPortIsAFailureWithItsReason) {
  RpcServer first(Conf("127.0.0.1:0"), nullptr, Chain());
  ASSERT_FALSE(first.Listen());
  std::string addr = "127.0.0.1:" + std::to_string(first.port());
  int calls = 0;
  RpcServer second(
      Conf(addr), [&](ServiceRegistrar&) { ++calls; }, Chain());
  common::Error err = second.Start();  // returns at once
  EXPECT_EQ(err.text(), "listen tcp " + addr + ": bind: address already in use");
  EXPECT_FALSE(second.ready());
  EXPECT_TRUE(Serving(first.port()));
  first.Shutdown(0s);
}

TEST(RpcServerTest, EmptyHostListensOnAllInterfaces) {
  RpcServer server(Conf(":0"), nullptr, Chain());
  ASSERT_FALSE(server.Listen());
  EXPECT_TRUE(server.ready());
  EXPECT_TRUE(Serving(server.port()));
  server.Shutdown(0s);
}

TEST(RpcServerTest, StartReturnsAfterShutdown) {
  RpcServer server(Conf("127.0.0.1:0"), nullptr, Chain());
  std::thread serving([&] { EXPECT_FALSE(server.Start()); });
  while (!server.ready()) std::this_thread::sleep_for(5ms);
  // Listen stores the port before it sets ready, so the port is final once the loop above ends.
  int port = server.port();
  EXPECT_TRUE(Serving(port));
  server.Shutdown(1s);
  serving.join();
  EXPECT_FALSE(server.ready());
  EXPECT_FALSE(Serving(port));

  // Shut down before it ever listened: Start does not serve at all.
  RpcServer early(Conf("127.0.0.1:0"), nullptr, Chain());
  // With the shutdown flag already set, Listen returns without building a server, so Serve has
  // nothing to wait for and the port stays 0.
  early.Shutdown(0s);
  EXPECT_FALSE(early.Start());
  EXPECT_EQ(early.port(), 0);
}

TEST(RpcServerTest, RegistrationCallbackRunsOnceBeforeHealth) {
  std::vector<std::string> seen;
  RpcServer server(
      Conf("127.0.0.1:0"),
      [&](ServiceRegistrar& r) {
        // Taken before this callback adds its own service, so an empty list shows health is
        // registered afterwards.
        seen = r.ServiceNames();
        ServiceDesc d;
        d.name = "test.One";
        r.RegisterService(d);
      },
      Chain());
  ASSERT_FALSE(server.Listen());
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(server.Listen());  // once only
  server.Shutdown(0s);
}

}  // namespace
}  // namespace envelope
