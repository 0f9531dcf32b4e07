// Black-box behaviour of build/action under hostile input from outside:
// oversized and numerous metadata, deeply nested unknown fields, and floods of
// connections that never become calls. Throughout, the process stays up, keeps
// its thread count and memory within bounds, and keeps answering new callers.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "api/proto/action.grpc.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/support/action_instance.h"
#include "tests/support/config.h"

namespace {

using namespace std::chrono_literals;
using envelope::testing::CallRaw;
using envelope::testing::Headers;
using envelope::testing::RawReply;
using grpc::StatusCode;
using Clock = std::chrono::steady_clock;

// Bounds for the process under every case below.
// Its threads do not follow the number of connections or metadata: the
// library's pollers and our pools are sized by cores (15 or so at rest here).
constexpr int kMaxExtraThreads = 16;
// A held connection that never became a call costs the server 10 to 17 KiB;
// 64 MiB leaves room for 1,500 of them and for the 4 MiB requests in flight.
constexpr long kMaxExtraRssKib = 64 * 1024;
// A fresh caller is answered within this while hostile peers are held.
constexpr auto kPingLimit = 2s;
// Connections held at once by a flood, when the descriptor limits allow it.
constexpr int kFloodSize = 1500;

struct Usage {
  int threads = 0;
  long rss_kib = 0;
  int fds = 0;
};

Usage Measure(int pid) {
  Usage u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) u.threads = std::stoi(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) u.rss_kib = std::stol(line.substr(6));
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++u.fds;
  }
  return u;
}

// Raises this process's soft descriptor limit to its hard one (the held
// connections' own ends live here); returns the limit now in force.
rlim_t RaiseOwnDescriptorLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

rlim_t DescriptorLimitOf(int pid) {
  rlimit lim{};
  prlimit(pid, RLIMIT_NOFILE, nullptr, &lim);
  return lim.rlim_cur;
}

// A Ping over a connection of its own (no subchannel shared with other channels).
grpc::Status FreshPing(const std::string& address, std::chrono::milliseconds limit) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = action::Action::NewStub(
      grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + limit);
  action::Request in;
  action::Response out;
  return stub->Ping(&ctx, in, &out);
}

// TCP connections to the server, each sent `opening` (possibly nothing) and
// then held open until the flood goes away.
class Flood {
 public:
  Flood(int port, int n, const std::string& opening) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      fds_.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) continue;
      ++connected_;
      if (!opening.empty()) send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
    }
  }
  ~Flood() {
    for (int fd : fds_) close(fd);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  int connected() const { return connected_; }
  // Waits until the server has closed every connection (true) or `limit` passes.
  bool WaitClosedByServer(std::chrono::milliseconds limit) const {
    for (auto end = std::chrono::steady_clock::now() + limit;;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      int open = 0;
      for (int fd : fds_) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }  // what the server sent before closing
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++open;
      }
      if (open == 0) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
    }
  }

 private:
  std::vector<int> fds_;
  int connected_ = 0;
};

const std::string kPreface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24);

std::string Config(int port) {
  // No load shedding: the loaded test machine must not refuse calls for CPU.
  return testsupport::MinimalConfig(port, "Mode: pro\nCpuThreshold: 0\nLog: {Level: error}\n");
}

class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    own_limit_ = RaiseOwnDescriptorLimit();
    server_ = new testsupport::ActionInstance(Config);
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << server_->process().Stderr();
    ASSERT_TRUE(FreshPing(server_->address(), 10s).ok());  // warm: the first call sets up pools
    start_ = Measure(server_->process().pid());
  }
  // Alive, answering a fresh caller, within the thread and memory bounds.
  void ExpectSound(const std::string& what) {
    int pid = server_->process().pid();
    ASSERT_EQ(server_->process().Wait(0ms), -1000) << what << ": the process ended";
    grpc::Status st = FreshPing(server_->address(), kPingLimit);
    EXPECT_TRUE(st.ok()) << what << ": " << st.error_code() << " " << st.error_message();
    Usage now = Measure(pid);
    EXPECT_LE(now.threads, start_.threads + kMaxExtraThreads) << what;
    EXPECT_LE(now.rss_kib, start_.rss_kib + kMaxExtraRssKib) << what;
    std::cout << what << ": threads " << start_.threads << " -> " << now.threads << ", RSS "
              << start_.rss_kib << " -> " << now.rss_kib << " KiB, fds " << start_.fds << " -> "
              << now.fds << "\n";
  }
  // Waits until the server holds no more descriptors than at the start (plus a few).
  bool DescriptorsReturn(std::chrono::milliseconds limit) {
    for (auto end = Clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
      if (Measure(server_->process().pid()).fds <= start_.fds + 4) return true;
      if (Clock::now() >= end) return false;
    }
  }

  static rlim_t own_limit_;
  static testsupport::ActionInstance* server_;
  Usage start_;
};

rlim_t HostileInputTest::own_limit_ = 0;
testsupport::ActionInstance* HostileInputTest::server_ = nullptr;

Headers Repeated(const std::string& key_prefix, int n, const std::string& value, bool number) {
  Headers h;
  for (int i = 0; i < n; ++i) {
    h.emplace(number ? key_prefix + std::to_string(i) : key_prefix, value);
  }
  return h;
}

TEST_F(HostileInputTest, OversizedAndNumerousMetadata) {
  std::string members;  // a list of many short members, just over 7 KiB
  for (int i = 0; members.size() < 7 * 1024; ++i) {
    members += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
  }
  const std::string traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  // The library refuses a call whose metadata pass 8 KiB in all
  // (RESOURCE_EXHAUSTED, or UNAVAILABLE when it ends the connection while the
  // caller still writes); what fits reaches the tracing reader whole.
  struct Case {
    const char* name;
    Headers headers;
    bool fits;
  } cases[] = {
      {"one 8 KiB value", {{"x-blob", std::string(8192, 'b')}}, false},
      {"1,000 entries", Repeated("x-entry-", 1000, "v", true), false},
      {"1,000 entries of 100 bytes", Repeated("x-entry-", 1000, std::string(100, 'v'), true),
       false},
      {"1,000 baggage entries", Repeated("baggage", 1000, "k=v", false), false},
      {"150 baggage entries", Repeated("baggage", 150, "k=v", false), true},
      {"a baggage of 7 KiB in short members", {{"baggage", members}}, true},
      {"a tracestate of 7 KiB in short members",
       {{"traceparent", traceparent}, {"tracestate", members}},
       true},
      {"an 8 KiB tracestate",
       {{"traceparent", traceparent}, {"tracestate", std::string(8192, 'a')}},
       false},
  };
  for (const Case& c : cases) {
    RawReply r = CallRaw(*server_->channel(), "/action.Action/Ping", "", 5s, c.headers);
    StatusCode code = r.status.error_code();
    if (c.fits) {
      EXPECT_EQ(code, StatusCode::OK) << c.name << ": " << r.status.error_message();
    } else {
      EXPECT_TRUE(code == StatusCode::RESOURCE_EXHAUSTED || code == StatusCode::UNAVAILABLE)
          << c.name << ": " << code << " " << r.status.error_message();
    }
    ExpectSound(c.name);
  }
}

constexpr size_t kMaxRequest = 4194304;  // the largest request accepted

std::string Varint(uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
  return out;
}

// Unknown field 99 holding field 99 holding ... down to an empty one, as deep
// as fits in the largest request (about 900,000 levels).
std::string NestedUnknownFields() {
  const std::string tag = Varint(99 << 3 | 2);
  std::vector<size_t> sizes = {0};  // sizes[k]: the encoding of k levels
  while (true) {
    size_t next = tag.size() + Varint(sizes.back()).size() + sizes.back();
    if (next > kMaxRequest) break;
    sizes.push_back(next);
  }
  std::string out;
  out.reserve(sizes.back());
  for (size_t k = sizes.size() - 1; k > 0; --k) out += tag + Varint(sizes[k - 1]);
  return out;
}

// Start-group tags of field 99, one inside the other, to the largest request.
std::string NestedGroups() {
  const std::string tag = Varint(99 << 3 | 3);
  std::string out;
  while (out.size() + tag.size() <= kMaxRequest) out += tag;
  return out;
}

TEST_F(HostileInputTest, DeeplyNestedUnknownFields) {
  const std::string nested = NestedUnknownFields(), groups = NestedGroups();
  ASSERT_GT(nested.size(), kMaxRequest - 8);
  ASSERT_GT(groups.size(), kMaxRequest - 8);
  const char* kRefused =
      "grpc: error unmarshalling request: proto: cannot parse invalid wire-format data";
  for (const char* path :
       {"/action.Action/Ping", "/action.Action/AddActionLog", "/action.Action/GetActionLogByIp",
        "/action.Action/GetActionsByConditions", "/action.Action/UpdateActionLog",
        "/grpc.health.v1.Health/Check"}) {
    // Nested length-delimited fields are one unknown field to the decoder:
    // the operation runs (whatever it answers, it is not the decoder's refusal).
    RawReply r = CallRaw(*server_->channel(), path, nested, 20s);
    EXPECT_EQ(r.status.error_message().find("grpc: error unmarshalling"), std::string::npos)
        << path << ": " << r.status.error_message();
    if (std::string(path) == "/action.Action/Ping") {
      EXPECT_TRUE(r.status.ok()) << r.status.error_message();
    }
    // Groups nest as deep as they go, past the decoder's depth limit.
    r = CallRaw(*server_->channel(), path, groups, 20s);
    EXPECT_EQ(r.status.error_code(), StatusCode::INTERNAL) << path;
    EXPECT_EQ(r.status.error_message(), kRefused) << path;
    ExpectSound(path);
  }
}

// The limits in force for a flood: this process holds one end of each
// connection and the server the other, with room left for everything else.
int FloodSize(rlim_t own_limit, rlim_t server_limit, int server_fds) {
  constexpr int kMargin = 256;
  return std::min({kFloodSize, static_cast<int>(own_limit) - kMargin,
                   static_cast<int>(server_limit) - server_fds - kMargin});
}

TEST_F(HostileInputTest, FloodsOfConnectionsThatNeverCall) {
  const int pid = server_->process().pid();
  const int n = FloodSize(own_limit_, DescriptorLimitOf(pid), start_.fds);
  ASSERT_GE(n, 500) << "descriptor limits too low for a flood";
  struct Case {
    const char* name;
    std::string opening;
    bool held;  // whether the server keeps the connection until its handshake time-out
  } cases[] = {
      {"silent connections", "", true},
      {"connections that send only the HTTP/2 preface", kPreface, true},
      {"connections that send garbage", std::string(64, '\xff'), false},
  };
  for (const Case& c : cases) {
    {
      Flood flood(server_->port(), n, c.opening);
      ASSERT_EQ(flood.connected(), n) << c.name;
      std::this_thread::sleep_for(500ms);  // the server accepts them all
      if (c.held) {
        EXPECT_GE(Measure(pid).fds, start_.fds + n * 9 / 10) << c.name;
      }
      ExpectSound(std::to_string(n) + " " + c.name);
    }
    EXPECT_TRUE(DescriptorsReturn(5s)) << c.name << ": " << Measure(pid).fds << " descriptors";
  }
}

TEST_F(HostileInputTest, SilentConnectionsEndAfterTheHandshakeTimeout) {
  const int pid = server_->process().pid();
  Flood silent(server_->port(), 100, ""), preface(server_->port(), 100, kPreface);
  std::this_thread::sleep_for(500ms);
  EXPECT_GE(Measure(pid).fds, start_.fds + 180);
  // The server's handshake time-out is 10 s; the flood stays open meanwhile.
  // Every connection is closed by then, so none is left to end during a later test.
  EXPECT_TRUE(silent.WaitClosedByServer(15s));
  EXPECT_TRUE(preface.WaitClosedByServer(5s));
  EXPECT_TRUE(DescriptorsReturn(5s)) << Measure(pid).fds << " descriptors";
  ExpectSound("after the handshake time-out");
}

// The server's soft descriptor limit set for the life of a scope.
class LimitedDescriptors {
 public:
  LimitedDescriptors(int pid, rlim_t soft) : pid_(pid) {
    prlimit(pid_, RLIMIT_NOFILE, nullptr, &saved_);
    rlimit lim = saved_;
    lim.rlim_cur = soft;
    prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr);
  }
  ~LimitedDescriptors() { prlimit(pid_, RLIMIT_NOFILE, &saved_, nullptr); }
  LimitedDescriptors(const LimitedDescriptors&) = delete;
  LimitedDescriptors& operator=(const LimitedDescriptors&) = delete;

 private:
  int pid_;
  rlimit saved_{};
};

TEST_F(HostileInputTest, ConnectionsPastTheDescriptorLimitAreTurnedAwayAndServingResumes) {
  const int pid = server_->process().pid();
  LimitedDescriptors limited(pid, static_cast<rlim_t>(start_.fds + 200));
  {
    Flood flood(server_->port(), 400, "");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server_->process().Wait(0ms), -1000) << "the process ended";
    EXPECT_LE(Measure(pid).fds, start_.fds + 204);  // at the limit, the rest turned away
    // A descriptor the server gave up meanwhile (an earlier caller's
    // connection ending late on a loaded machine) goes to one of these.
    Flood top_up(server_->port(), 20, "");
    std::this_thread::sleep_for(200ms);
    // A caller meanwhile finds no room.
    EXPECT_FALSE(FreshPing(server_->address(), kPingLimit).ok());
  }
  EXPECT_TRUE(DescriptorsReturn(5s)) << Measure(pid).fds << " descriptors";
  ExpectSound("after connections past the descriptor limit");
  // Written while the flood was turned away (error records go to standard error).
  EXPECT_NE(server_->process().Stderr().find("no file descriptor free for new connections: "),
            std::string::npos)
      << server_->process().Stderr();
}

}  // namespace
