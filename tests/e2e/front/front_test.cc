// Black-box behaviour of the RPC front of build/action: routing and its
// refusals, request decoding and size limits, health, reflection by mode, and
// concurrent calls.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "api/proto/action.grpc.pb.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"

namespace {

using namespace std::chrono_literals;
using envelope::testing::CallRaw;
using envelope::testing::RawReply;
using grpc::StatusCode;

// The mode and an errors-only log level are appended as extra YAML to the minimal configuration,
// so the two instances of the suite differ only in port and mode.
std::string Config(int port, const std::string& mode) {
  return testsupport::MinimalConfig(port, "Mode: " + mode + "\nLog: {Level: error}\n");
}

// One build/action serving in the given mode for the whole suite.
using Running = testsupport::ActionInstance;

// The caller owns the returned instance. The port is handed to the callback rather than chosen
// here, so the configuration text is built only once the port is known.
Running* Serve(const std::string& mode) {
  return new Running([&](int port) { return Config(port, mode); });
}

// Both processes are started once and shared by all the tests below, which saves a start per test
// but means that no test may stop an instance or leave it in a state another would notice. Raw
// pointers let TearDownTestSuite end the processes at a definite point instead of during static
// destruction.
class FrontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dev_ = Serve("dev");
    pro_ = Serve("pro");
  }
  static void TearDownTestSuite() {
    delete dev_;
    delete pro_;
  }
  // Runs before each test, so an instance that did not come up fails every test with its stderr,
  // and the body, which would use its channel, is skipped.
  void SetUp() override {
    ASSERT_TRUE(dev_->ready()) << dev_->process().Stderr();
    ASSERT_TRUE(pro_->ready()) << pro_->process().Stderr();
  }
  // Sends the payload bytes as they are to any path, which a generated stub could not do. It goes
  // to the "pro" instance, so tests that need reflection use dev_ directly. Being static, it can
  // be called from the threads of the concurrency test without the fixture object.
  static RawReply Call(const std::string& path, const std::string& payload) {
    return CallRaw(*pro_->channel(), path, payload, 10s);
  }

  static Running* dev_;
  static Running* pro_;
};

Running* FrontTest::dev_ = nullptr;
Running* FrontTest::pro_ = nullptr;

std::string PingRequest(const std::string& ping) {
  action::Request r;
  r.set_ping(ping);
  return r.SerializeAsString();
}

TEST_F(FrontTest, PingAnswersAnEmptyResponse) {
  // Three forms of an acceptable request: a set field, no bytes at all, and an unknown field. The
  // bytes 98 06 are the varint 792, that is field 99 with wire type 0, and 01 is its value. The
  // explicit length 3 fixes how many bytes are sent.
  for (const std::string& payload :
       {PingRequest("hello"), std::string(), PingRequest("") + std::string("\x98\x06\x01", 3)}) {
    RawReply r = Call("/action.Action/Ping", payload);
    EXPECT_TRUE(r.status.ok()) << r.status.error_message();
    EXPECT_EQ(r.body, "");  // an empty Response has no bytes
  }
  auto stub = action::Action::NewStub(dev_->channel());
  grpc::ClientContext ctx;
  action::Response out;
  EXPECT_TRUE(stub->Ping(&ctx, action::Request(), &out).ok());
  EXPECT_EQ(out.pong(), "");
}

TEST_F(FrontTest, PathsThatNameNoMethodAreUnimplemented) {
  // The first path has a known service but no such method, the second an unknown service, and the
  // third no second slash to split service from method. The two reflection paths are well formed,
  // but Call reaches the "pro" instance, which must answer as if those services did not exist.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/action.Action/Delete", "unknown method Delete for service action.Action"},
      {"/action.Other/Ping", "unknown service action.Other"},
      {"/action.Action", "malformed method name: \"/action.Action\""},
      {"/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
       "unknown service grpc.reflection.v1alpha.ServerReflection"},
      {"/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
       "unknown service grpc.reflection.v1.ServerReflection"},
  };
  for (const Case& c : cases) {
    RawReply r = Call(c.path, "");
    EXPECT_EQ(r.status.error_code(), StatusCode::UNIMPLEMENTED) << c.path;
    EXPECT_EQ(r.status.error_message(), c.message) << c.path;
  }
}

TEST_F(FrontTest, UndecodableRequestsAreRefused) {
  for (const char* method : {"Ping", "AddActionLog", "GetActionLogByIp"}) {
    std::string path = std::string("/action.Action/") + method;
    // Field 1 announces 9 bytes (0a 09) but only the 5 of "short" follow, so the message is cut
    // off inside the field.
    RawReply r = Call(path, std::string("\x0a\x09"
                                        "short",
                                        7));
    EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL) << path;
    EXPECT_EQ(r.status.error_message(),
              "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data");
    // The framing is valid here, a field 1 of 2 bytes, but c3 opens a two-byte UTF-8 sequence and
    // 28 is not a continuation byte. This tells the text check apart from the wire-format check
    // above.
    r = Call(path, std::string("\x0a\x02\xc3\x28", 4));
    EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL) << path;
    EXPECT_EQ(r.status.error_message(),
              "grpc: error unmarshalling request: string field contains invalid UTF-8");
  }
}

TEST_F(FrontTest, RequestsUpToFourMebibytes) {
  // The field costs 5 bytes beside its text: one for the tag and four for the length, as lengths
  // from 2097152 to 268435455 take a four-byte varint. So 4194304 - 5 characters make a message of
  // exactly 4194304 bytes, the largest accepted.
  std::string edge = PingRequest(std::string(4194304 - 5, 'p'));
  ASSERT_EQ(edge.size(), 4194304u);
  EXPECT_TRUE(Call("/action.Action/Ping", edge).status.ok());
  // One character more keeps the four-byte length and gives 4194305 bytes, the first size refused
  // and the one quoted in the message.
  RawReply r = Call("/action.Action/Ping", PingRequest(std::string(4194304 - 4, 'p')));
  EXPECT_EQ(r.status.error_code(), StatusCode::RESOURCE_EXHAUSTED);
  EXPECT_EQ(r.status.error_message(),
            "grpc: received message larger than max (4194305 vs. 4194304)");
}

TEST_F(FrontTest, EmptyAndUnknownFieldsReachTheOperation) {
  // Not refused by decoding: whatever the operation answers, it is not the decoder.
  for (const std::string& payload : {std::string(), std::string("\x98\x06\x01", 3)}) {
    RawReply r = Call("/action.Action/GetActionsByConditions", payload);
    EXPECT_EQ(r.status.error_message().find("grpc: error unmarshalling request"), std::string::npos)
        << r.status.error_message();
    // rfind with position 0 can match only at the start, so this rejects the router's "unknown
    // service" and "unknown method" texts while letting "unknown " appear later in an operation's
    // own message. An empty message passes as well.
    EXPECT_NE(r.status.error_message().rfind("unknown ", 0), 0u) << r.status.error_message();
  }
}

TEST_F(FrontTest, HealthCheckAndWatch) {
  auto stub = grpc::health::v1::Health::NewStub(pro_->channel());
  grpc::health::v1::HealthCheckRequest in;
  grpc::health::v1::HealthCheckResponse out;
  {
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->Check(&ctx, in, &out).ok());
    EXPECT_EQ(out.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  }
  {
    grpc::ClientContext ctx;
    in.set_service("action.Action");
    grpc::Status st = stub->Check(&ctx, in, &out);
    EXPECT_EQ(st.error_code(), StatusCode::NOT_FOUND);
    EXPECT_EQ(st.error_message(), "unknown service");
  }
  // Unlike Check, Watch reports an unknown service as a status in the stream and not as a failed
  // call. The stream stays open for later changes, so one message is read and the call is then
  // cancelled; the deadline keeps Read from blocking for good if none comes.
  for (const char* name : {"", "action.Action"}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    in.set_service(name);
    auto reader = stub->Watch(&ctx, in);
    ASSERT_TRUE(reader->Read(&out)) << name;
    EXPECT_EQ(out.status(), *name ? grpc::health::v1::HealthCheckResponse::SERVICE_UNKNOWN
                                  : grpc::health::v1::HealthCheckResponse::SERVING);
    ctx.TryCancel();
  }
}

// Needs ACTION_BUILD_DIR in the environment. The build writes a descriptor set, while reflection
// serves single files, so the one file is taken out and serialized again. A file that is missing,
// does not parse or holds another number of entries gives "", which the size check in
// CheckReflection turns into a failure.
std::string ActionDescriptorFromBuild() {
  std::ifstream f(
      std::string(std::getenv("ACTION_BUILD_DIR")) + "/gen/cmd/action/rpc/db/action.desc",
      std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  google::protobuf::FileDescriptorSet set;
  if (!set.ParseFromString(s.str()) || set.file_size() != 1) return "";
  return set.file(0).SerializeAsString();
}

// The v1 and v1alpha protocols have the same shape but unrelated C++ types, hence the template.
// All requests go over one stream in lockstep, each write followed by one read, so a reply belongs
// to the request just sent. A failed ASSERT leaves only this function, and the caller goes on to
// the other version.
template <class Stub, class Req, class Resp>
void CheckReflection(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = Stub::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  auto stream = stub->ServerReflectionInfo(&ctx);
  Req list;
  list.set_list_services("");
  Resp out;
  ASSERT_TRUE(stream->Write(list));
  ASSERT_TRUE(stream->Read(&out));
  std::vector<std::string> names;
  for (const auto& s : out.list_services_response().service()) names.push_back(s.name());
  // Compared as an ordered list: the server must give the names sorted, and both versions must
  // list each other.
  EXPECT_EQ(names, (std::vector<std::string>{"action.Action", "grpc.health.v1.Health",
                                             "grpc.reflection.v1.ServerReflection",
                                             "grpc.reflection.v1alpha.ServerReflection"}));

  std::string want = ActionDescriptorFromBuild();
  // Pins the exact descriptor size, so a change to the .proto that alters its length has to update
  // this number too. It also stops an empty descriptor from being compared below.
  ASSERT_EQ(want.size(), 2402u);
  Req by_file, by_service, by_message;
  by_file.set_file_by_filename("api/proto/action.proto");
  by_service.set_file_containing_symbol("action.Action");
  by_message.set_file_containing_symbol("action.ActionModel");
  // By file name, by service and by message type: all three must lead to the same single file,
  // byte for byte.
  for (const Req& in : {by_file, by_service, by_message}) {
    ASSERT_TRUE(stream->Write(in));
    ASSERT_TRUE(stream->Read(&out));
    ASSERT_EQ(out.file_descriptor_response().file_descriptor_proto_size(), 1) << in.DebugString();
    EXPECT_EQ(out.file_descriptor_response().file_descriptor_proto(0), want) << in.DebugString();
  }
  // Once the client has finished writing, the server has to end the stream by itself: no further
  // message, then an OK status.
  stream->WritesDone();
  EXPECT_FALSE(stream->Read(&out));
  EXPECT_TRUE(stream->Finish().ok());
}

TEST_F(FrontTest, ReflectionInDevServesTheProtocolFile) {
  namespace v1 = grpc::reflection::v1;
  namespace v1alpha = grpc::reflection::v1alpha;
  CheckReflection<v1alpha::ServerReflection, v1alpha::ServerReflectionRequest,
                  v1alpha::ServerReflectionResponse>(dev_->channel());
  CheckReflection<v1::ServerReflection, v1::ServerReflectionRequest, v1::ServerReflectionResponse>(
      dev_->channel());
}

TEST_F(FrontTest, ConcurrentCallsAreEachAnswered) {
  const std::vector<std::string> methods = {"Ping", "AddActionLog", "GetActionLogByIp",
                                            "GetActionsByConditions", "UpdateActionLog"};
  std::vector<std::future<RawReply>> replies;
  // 40 calls over 5 methods make 8 of each. Replies are kept in call order, so i % methods.size()
  // finds the method again when they are checked.
  for (int i = 0; i < 40; ++i) {
    // launch::async forces a thread per call; a deferred one would run only at get(), one after
    // another. The threads hold methods by reference, which works because the futures are declared
    // after it and so are destroyed first, each waiting for its thread.
    replies.push_back(std::async(std::launch::async, [&methods, i] {
      return Call("/action.Action/" + methods[i % methods.size()], "");
    }));
  }
  for (size_t i = 0; i < replies.size(); ++i) {
    RawReply r = replies[i].get();
    const std::string& m = methods[i % methods.size()];
    if (m == "Ping") {
      EXPECT_TRUE(r.status.ok()) << r.status.error_message();
      continue;
    }
    // The operation answered: not the router, not the decoder.
    EXPECT_EQ(r.status.error_message().find("grpc: error unmarshalling"), std::string::npos) << m;
    EXPECT_NE(r.status.error_message().rfind("unknown ", 0), 0u) << m;
  }
}

}  // namespace
