/*
 * Calls the health service through the generated client stub, over the channel of a test server.
 * Each test starts a server of its own, so a status set or shut down in one does not reach
 * another, and a deadline on each call keeps a missing answer from hanging the test.
 */
#include "service/envelope/health.h"

#include <gtest/gtest.h>

#include "grpc/health/v1/health.grpc.pb.h"
#include "service/envelope/testing/test_server.h"

namespace envelope {
namespace {

using grpc::health::v1::Health;
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;
using namespace std::chrono_literals;

// Returned by pointer because a ClientContext can be neither copied nor moved. It serves one call
// and must outlive it; a temporary made inside the call expression lasts through a blocking Check.
std::unique_ptr<grpc::ClientContext> WithDeadline(std::chrono::milliseconds d) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->set_deadline(std::chrono::system_clock::now() + d);
  return ctx;
}

TEST(HealthTest, CheckKnowsOnlyTheWholeServer) {
  testing::TestServer server(nullptr);
  auto stub = Health::NewStub(server.shared_channel());
  for (const char* name : {"", "action.Action", "grpc.health.v1.Health"}) {
    HealthCheckRequest in;
    in.set_service(name);
    HealthCheckResponse out;
    grpc::Status st = stub->Check(WithDeadline(5s).get(), in, &out);
    if (std::string(name).empty()) {
      ASSERT_TRUE(st.ok()) << st.error_message();
      EXPECT_EQ(out.status(), HealthCheckResponse::SERVING);
    } else {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::NOT_FOUND) << name;
      EXPECT_EQ(st.error_message(), "unknown service") << name;
    }
  }
}

TEST(HealthTest, WatchFollowsTheStatus) {
  testing::TestServer server(nullptr);
  auto stub = Health::NewStub(server.shared_channel());
  auto ctx = WithDeadline(10s);
  HealthCheckRequest in;
  auto reader = stub->Watch(ctx.get(), in);
  HealthCheckResponse out;
  // This read must come before Shutdown: a Watch that first looked at the table afterwards would
  // report NOT_SERVING as its first status.
  ASSERT_TRUE(reader->Read(&out));
  EXPECT_EQ(out.status(), HealthCheckResponse::SERVING);
  server.server().health().Shutdown();
  ASSERT_TRUE(reader->Read(&out));
  EXPECT_EQ(out.status(), HealthCheckResponse::NOT_SERVING);
  ctx->TryCancel();
  // Discards whatever still arrives until Read returns false, so that no message is left unread
  // when Finish asks for the status.
  while (reader->Read(&out)) {
  }
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
}

TEST(HealthTest, WatchOfAnUnknownNameReportsItAndWaits) {
  testing::TestServer server(nullptr);
  auto stub = Health::NewStub(server.shared_channel());
  auto ctx = WithDeadline(10s);
  HealthCheckRequest in;
  in.set_service("action.Action");
  auto reader = stub->Watch(ctx.get(), in);
  HealthCheckResponse out;
  ASSERT_TRUE(reader->Read(&out));
  EXPECT_EQ(out.status(), HealthCheckResponse::SERVICE_UNKNOWN);
  server.server().health().SetServingStatus("action.Action", HealthCheckResponse::SERVING);
  // SetServingStatus added a name the table lacked, and the Watch already open reports it without
  // a new call.
  ASSERT_TRUE(reader->Read(&out));
  EXPECT_EQ(out.status(), HealthCheckResponse::SERVING);
  ctx->TryCancel();
}

TEST(HealthTest, AbsentWhenSwitchedOff) {
  testing::TestServer server(nullptr, {}, /*health=*/false);
  auto stub = Health::NewStub(server.shared_channel());
  HealthCheckResponse out;
  grpc::Status st = stub->Check(WithDeadline(5s).get(), HealthCheckRequest(), &out);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(st.error_message(), "unknown service grpc.health.v1.Health");
}

}  // namespace
}  // namespace envelope
