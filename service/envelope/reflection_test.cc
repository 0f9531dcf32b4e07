/*
 * Runs both versions of the reflection protocol against a live test server and checks what a
 * client reads back. The tests are typed: V1 and V1alpha each supply a stub, a request and a
 * response type, so one test body covers both. A small session helper holds one stream open and
 * pairs each write with one read, which lets a test ask several questions in a row and then check
 * the final status. The refusal test drives the stream by hand, because there the read has to
 * fail.
 */
#include "service/envelope/reflection.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "grpc/health/v1/health.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "service/envelope/testing/test_server.h"

namespace envelope {
namespace {

using namespace std::chrono_literals;

// One exchange per request on a single reflection stream.
template <class Stub, class Req, class Resp>
class Session {
 public:
  // The deadline covers the whole session, not one question, so a server that stops answering
  // fails the test after ten seconds instead of hanging it.
  explicit Session(const std::shared_ptr<grpc::Channel>& channel) : stub_(Stub::NewStub(channel)) {
    ctx_.set_deadline(std::chrono::system_clock::now() + 10s);
    stream_ = stub_->ServerReflectionInfo(&ctx_);
  }
  // Relies on exactly one reply per request: with none, Read waits until the deadline. EXPECT is
  // used because ASSERT cannot return from a function that yields a value.
  Resp Ask(const Req& in) {
    Resp out;
    EXPECT_TRUE(stream_->Write(in));
    EXPECT_TRUE(stream_->Read(&out));
    return out;
  }
  // Half-closes, then drains what is left before Finish, which gives the final status once the
  // incoming messages have been read.
  grpc::Status Close() {
    stream_->WritesDone();
    Resp ignored;
    while (stream_->Read(&ignored)) {
    }
    return stream_->Finish();
  }

 private:
  // Members are destroyed in reverse order, so the stream goes before the context and the stub it
  // was made from.
  std::unique_ptr<typename Stub::Stub> stub_;
  grpc::ClientContext ctx_;
  std::unique_ptr<grpc::ClientReaderWriter<Req, Resp>> stream_;
};

template <class T>
class ReflectionTest : public ::testing::Test {};

struct V1 {
  using Stub = grpc::reflection::v1::ServerReflection;
  using Req = grpc::reflection::v1::ServerReflectionRequest;
  using Resp = grpc::reflection::v1::ServerReflectionResponse;
};
struct V1alpha {
  using Stub = grpc::reflection::v1alpha::ServerReflection;
  using Req = grpc::reflection::v1alpha::ServerReflectionRequest;
  using Resp = grpc::reflection::v1alpha::ServerReflectionResponse;
};
using Versions = ::testing::Types<V1, V1alpha>;
TYPED_TEST_SUITE(ReflectionTest, Versions);

// A name without methods is enough here, since the listing is built from names.
ServiceDesc Named(const char* name) {
  ServiceDesc d;
  d.name = name;
  return d;
}

TYPED_TEST(ReflectionTest, AnswersEachRequestOnOneStream) {
  using Req = typename TypeParam::Req;
  // test.Zeta is registered first but expected last, which shows that the list is sorted and not
  // in registration order.
  testing::TestServer server([](ServiceRegistrar& r) {
    r.RegisterService(Named("test.Zeta"));
    RegisterReflection(r);
  });
  Session<typename TypeParam::Stub, Req, typename TypeParam::Resp> session(server.shared_channel());

  Req list;
  list.set_host("somewhere");
  list.set_list_services("*");
  auto out = session.Ask(list);
  EXPECT_EQ(out.valid_host(), "somewhere");
  EXPECT_EQ(out.original_request().list_services(), "*");
  std::vector<std::string> names;
  for (const auto& s : out.list_services_response().service()) names.push_back(s.name());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "grpc.health.v1.Health", "grpc.reflection.v1.ServerReflection",
                       "grpc.reflection.v1alpha.ServerReflection", "test.Zeta"}));

  // A file name, a nested enum and a method must all lead to this same file.
  const auto* file = grpc::health::v1::HealthCheckRequest::descriptor()->file();
  Req by_file;
  by_file.set_file_by_filename("grpc/health/v1/health.proto");
  Req by_symbol;
  by_symbol.set_file_containing_symbol("grpc.health.v1.HealthCheckResponse.ServingStatus");
  Req by_method;
  by_method.set_file_containing_symbol("grpc.health.v1.Health.Watch");
  for (const Req& in : {by_file, by_symbol, by_method}) {
    out = session.Ask(in);
    ASSERT_EQ(out.file_descriptor_response().file_descriptor_proto_size(), 1) << in.DebugString();
    const std::string& bytes = out.file_descriptor_response().file_descriptor_proto(0);
    EXPECT_EQ(bytes, FileDescriptorBytes(*file));
    google::protobuf::FileDescriptorProto proto;
    ASSERT_TRUE(proto.ParseFromString(bytes));
    EXPECT_EQ(proto.name(), "grpc/health/v1/health.proto");
    EXPECT_EQ(proto.message_type(0).field(0).json_name(), "service");
  }

  Req missing;
  missing.set_file_by_filename("no/such.proto");
  Req missing_symbol;
  missing_symbol.set_file_containing_symbol("no.Such");
  for (const Req& in : {missing, missing_symbol}) {
    out = session.Ask(in);
    // 5 is NOT_FOUND. The error travels inside a normal reply, so the stream stays open for the
    // next question.
    EXPECT_EQ(out.error_response().error_code(), 5);
    EXPECT_EQ(out.error_response().error_message(), "proto: not found");
  }

  Req extensions;
  extensions.set_all_extension_numbers_of_type("grpc.health.v1.HealthCheckRequest");
  out = session.Ask(extensions);
  EXPECT_EQ(out.all_extension_numbers_response().base_type_name(),
            "grpc.health.v1.HealthCheckRequest");
  EXPECT_EQ(out.all_extension_numbers_response().extension_number_size(), 0);

  // The two error replies above must not spoil the final status of the stream.
  EXPECT_TRUE(session.Close().ok());
}

TYPED_TEST(ReflectionTest, RefusesARequestWithoutAQuestion) {
  using Req = typename TypeParam::Req;
  testing::TestServer server([](ServiceRegistrar& r) { RegisterReflection(r); });
  grpc::ClientContext ctx;
  Req empty;
  // Setting the host alone leaves the question unset, so the request is well formed but asks
  // nothing.
  empty.set_host("h");
  typename TypeParam::Resp out;
  auto stub = TypeParam::Stub::NewStub(server.shared_channel());
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  auto stream = stub->ServerReflectionInfo(&ctx);
  ASSERT_TRUE(stream->Write(empty));
  // No reply comes back; the stream ends, and the reason is found in the status from Finish.
  EXPECT_FALSE(stream->Read(&out));
  grpc::Status st = stream->Finish();
  EXPECT_EQ(st.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st.error_message(), "invalid MessageRequest: <nil>");
}

}  // namespace
}  // namespace envelope
