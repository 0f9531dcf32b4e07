// Black-box shutdown of build/action on SIGTERM: idle, with a call in flight,
// cut off by the forced end, and a second SIGTERM; and the stack dump of
// SIGUSR1 with its file rules.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "api/proto/action.grpc.pb.h"
#include "cmd/action/rpc/internal/logic/testing/logservicefixture.h"
#include "grpc/health/v1/health.grpc.pb.h"
#include "service/envelope/testing/raw_client.h"
#include "tests/support/config.h"
#include "tests/support/process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using grpc::health::v1::HealthCheckResponse;
using logic::testing::LogServiceFixture;

constexpr char kGotSigterm[] = "Got signal SIGTERM, shutting down...";
constexpr char kForced[] = "Still alive after 5.5s, going to force kill the process...";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A log service whose add endpoint answers after `delay`; a waiting answer
// is released when the fixture ends, so that the test never waits for it.
class SlowLogService {
 public:
  explicit SlowLogService(std::chrono::milliseconds delay) {
    log_.Handle([this, delay](const httplib::Request&, httplib::Response& res) {
      ++received_;
      auto end = Clock::now() + delay;
      while (Clock::now() < end && !released_) std::this_thread::sleep_for(10ms);
      res.set_content(R"({"code":200,"msg":"ok","data":true})", "application/json");
    });
  }
  ~SlowLogService() { released_ = true; }
  std::string Url(const std::string& path) const { return log_.Url(path); }
  bool WaitReceived(std::chrono::milliseconds limit) const {
    auto end = Clock::now() + limit;
    while (received_ == 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return received_ > 0;
  }

 private:
  std::atomic<int> received_{0};
  std::atomic<bool> released_{false};
  LogServiceFixture log_;
};

// build/action in log-service mode with the given call time-out, further
// configuration lines and log settings.
struct Service {
  Service(const std::string& log_base, int timeout_ms, std::vector<std::string> env = {},
          const std::string& more = "", const std::string& log_conf = "{Level: info}") {
    port = testsupport::FreePort();
    std::string config = fmt::format(
        "Name: action.rpc\n"
        "ListenOn: 127.0.0.1:{}\n"
        "Timeout: {}\n"
        "Log: {}\n"
        "Mysql:\n  DataSource: 'action:secret@tcp(127.0.0.1:1)/action'\n"
        "CacheRedis: []\n"
        "DatabaseStorageType: 1\n"
        "ThirdPartServerInfo: {{AddUrl: '{base}/add', QueryUrl: '{base}/query', "
        "UpdateUrl: '{base}/update', PostMethod: POST, GetMethod: GET, XSourceIp: 127.0.0.1, "
        "ContentType: application/json}}\n"
        "ActionInfo: {{Level: info, AppName: a, ServiceName: s, LogType: t}}\n"
        "{}",
        port, timeout_ms, log_conf, more, fmt::arg("base", log_base));
    std::string path = testsupport::WriteTempFile("action.yaml", config);
    process = std::make_unique<testsupport::Process>(
        std::vector<std::string>{testsupport::ActionBinary(), "-f", path}, env);
    ready = envelope::testing::WaitForPort(port, 20s);
    channel = envelope::testing::Dial("127.0.0.1:" + std::to_string(port));
  }

  // Starts AddActionLog in the background.
  std::future<grpc::Status> AddInBackground() {
    return std::async(std::launch::async, [this] {
      auto stub = action::Action::NewStub(channel);
      action::AddActionLogRequest req;
      req.set_data(R"({"who":"slow"})");
      action::AddActionLogResponse out;
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + 20s);
      return stub->AddActionLog(&ctx, req, &out);
    });
  }

  int port = 0;
  bool ready = false;
  std::unique_ptr<testsupport::Process> process;
  std::shared_ptr<grpc::Channel> channel;
};

// Idle: no call in flight, with no connection or with a caller that keeps its
// channel (and so its connection) open, as real callers do.
TEST(ShutdownTest, IdleServiceExitsZeroWithinASecond) {
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "an idle connection open" : "no connection");
    SlowLogService log(0ms);
    Service s(log.Url(""), 2000);
    ASSERT_TRUE(s.ready) << s.process->Stderr();
    if (connected) {
      auto stub = action::Action::NewStub(s.channel);
      action::Request req;
      action::Response out;
      grpc::ClientContext ctx;
      ASSERT_TRUE(stub->Ping(&ctx, req, &out).ok());
    }
    auto start = Clock::now();
    s.process->Signal(SIGTERM);
    EXPECT_EQ(s.process->Wait(7s), 0) << s.process->Stdout() << s.process->Stderr();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_NE(s.process->Stdout().find(kGotSigterm), std::string::npos) << s.process->Stdout();
  }
}

// The call in flight completes; a health Watch sees NOT_SERVING as soon as the
// stop begins; then the process exits with status 0, before the forced end.
TEST(ShutdownTest, CallInFlightCompletesThenExitZero) {
  SlowLogService log(1500ms);
  Service s(log.Url(""), 5000);
  ASSERT_TRUE(s.ready) << s.process->Stderr();

  auto health = grpc::health::v1::Health::NewStub(s.channel);
  grpc::ClientContext watch_ctx;
  grpc::health::v1::HealthCheckRequest watch_req;
  auto watch = health->Watch(&watch_ctx, watch_req);
  HealthCheckResponse seen;
  ASSERT_TRUE(watch->Read(&seen));
  EXPECT_EQ(seen.status(), HealthCheckResponse::SERVING);

  auto call = s.AddInBackground();
  ASSERT_TRUE(log.WaitReceived(5s));
  auto start = Clock::now();
  s.process->Signal(SIGTERM);
  ASSERT_TRUE(watch->Read(&seen));
  EXPECT_EQ(seen.status(), HealthCheckResponse::NOT_SERVING);
  watch_ctx.TryCancel();  // an open Watch is a call in flight too
  watch->Finish();

  grpc::Status st = call.get();
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(s.process->Wait(5s), 0) << s.process->Stdout() << s.process->Stderr();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(s.process->Stdout().find(kForced), std::string::npos);
}

// With a call still in flight one second after SIGTERM the shutdown hooks run:
// the minute statistics report once more, to the log and to the collector.
// (Without one, the process is gone before the hooks.)
TEST(ShutdownTest, ShutdownHooksWriteTheLastStatistics) {
  SlowLogService log(1500ms);
  LogServiceFixture collector;
  Service s(log.Url(""), 5000, {}, "MetricsUrl: " + collector.Url("/report") + "\n");
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  {
    auto stub = action::Action::NewStub(s.channel);
    action::Request req;
    action::Response out;
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->Ping(&ctx, req, &out).ok());
  }
  auto call = s.AddInBackground();
  ASSERT_TRUE(log.WaitReceived(5s));
  s.process->Signal(SIGTERM);
  EXPECT_TRUE(call.get().ok());
  EXPECT_EQ(s.process->Wait(5s), 0) << s.process->Stdout() << s.process->Stderr();
  std::string out = s.process->Stdout();
  size_t at = out.find("(action.rpc) - qps: 0.0/s, drops: 0, avg time: ");
  ASSERT_NE(at, std::string::npos) << out;
  size_t begin = out.rfind('\n', at) + 1;  // npos + 1 is 0
  std::string line = out.substr(begin, out.find('\n', at) - begin);
  EXPECT_NE(line.find("\"level\":\"stat\""), std::string::npos) << line;
  EXPECT_EQ(out.find("(action.rpc) - qps:", at + 1), std::string::npos) << out;  // only the last
  auto posts = collector.requests();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/report");
  EXPECT_NE(posts[0].body.find("\"name\":\"action.rpc\",\"tm\":"), std::string::npos)
      << posts[0].body;
  EXPECT_NE(posts[0].body.find("\"pid\":" + std::to_string(s.process->pid()) + ","),
            std::string::npos)
      << posts[0].body;
}

TEST(ShutdownTest, LongCallWithoutTimeOutIsCutOffByTheForcedEnd) {
  SlowLogService log(10s);
  Service s(log.Url(""), 0);
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  auto call = s.AddInBackground();
  ASSERT_TRUE(log.WaitReceived(5s));
  auto start = Clock::now();
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(9s), -SIGTERM);
  auto took = Clock::now() - start;
  EXPECT_GT(took, 5400ms);
  EXPECT_LT(took, 7s);
  std::string out = s.process->Stdout();
  EXPECT_LT(out.find(kGotSigterm), out.find(kForced)) << out;
  EXPECT_NE(out.find(kForced), std::string::npos) << out;
  EXPECT_FALSE(call.get().ok());
}

// In file mode the forced end's own record reaches its file before the end.
TEST(ShutdownTest, ForcedEndRecordReachesTheLogFile) {
  SlowLogService log(10s);
  std::string dir = testsupport::MakeTempDir();
  Service s(log.Url(""), 0, {}, "", "{Mode: file, Path: '" + dir + "', Level: info}");
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  auto call = s.AddInBackground();
  ASSERT_TRUE(log.WaitReceived(5s));
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(9s), -SIGTERM);
  std::string access = ReadFile(dir + "/access.log");
  EXPECT_NE(access.find(kForced), std::string::npos) << access;
  EXPECT_LT(access.find(kGotSigterm), access.find(kForced)) << access;
  EXPECT_FALSE(call.get().ok());
  std::filesystem::remove_all(dir);
}

// An open stream (a health Watch) is a call in flight: the stop closes no
// connection under it and waits until it ends.
TEST(ShutdownTest, OpenStreamHoldsTheStopUntilItEnds) {
  SlowLogService log(0ms);
  Service s(log.Url(""), 2000);
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  auto health = grpc::health::v1::Health::NewStub(s.channel);
  grpc::ClientContext watch_ctx;
  grpc::health::v1::HealthCheckRequest watch_req;
  auto watch = health->Watch(&watch_ctx, watch_req);
  HealthCheckResponse seen;
  ASSERT_TRUE(watch->Read(&seen));
  s.process->Signal(SIGTERM);
  ASSERT_TRUE(watch->Read(&seen));
  EXPECT_EQ(seen.status(), HealthCheckResponse::NOT_SERVING);
  EXPECT_EQ(s.process->Wait(1500ms), -1000) << "ended while the Watch was open";  // still running
  watch_ctx.TryCancel();
  watch->Finish();
  EXPECT_EQ(s.process->Wait(3s), 0);
}

TEST(ShutdownTest, SecondSigtermEndsTheProcessAtOnce) {
  SlowLogService log(10s);
  Service s(log.Url(""), 0);
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  auto call = s.AddInBackground();
  ASSERT_TRUE(log.WaitReceived(5s));
  s.process->Signal(SIGTERM);
  ASSERT_TRUE(s.process->WaitForStdout(kGotSigterm, 5s)) << s.process->Stdout();
  auto start = Clock::now();
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(2s), -SIGTERM);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(s.process->Stdout().find(kForced), std::string::npos);
  call.wait();
}

// A fresh directory for TMPDIR.
std::string FreshDir() {
  std::string f = testsupport::WriteTempFile("placeholder", "");
  return f.substr(0, f.rfind('/'));
}

std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%m%d%H%M%S", &tm);
  return buf;
}

TEST(StackDumpTest, Sigusr1WritesEveryThreadsStackToAPrivateFile) {
  SlowLogService log(0ms);
  std::string dir = FreshDir();
  Service s(log.Url(""), 2000, {"TMPDIR=" + dir});
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  s.process->Signal(SIGUSR1);

  // action-<pid>-stacks-<MMDDhhmmss>.dump
  std::string prefix = "action-" + std::to_string(s.process->pid()) + "-stacks-";
  auto matches = [&prefix](const std::string& n) {
    if (n.size() != prefix.size() + 15 || n.rfind(prefix, 0) != 0) return false;
    if (n.substr(prefix.size() + 10) != ".dump") return false;
    return n.substr(prefix.size(), 10).find_first_not_of("0123456789") == std::string::npos;
  };
  std::string path;
  auto end = Clock::now() + 5s;
  while (path.empty() && Clock::now() < end) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (matches(e.path().filename().string())) path = e.path().string();
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(path.empty()) << "no dump file in " << dir;
  ASSERT_TRUE(s.process->WaitForStdout("to " + path, 5s)) << s.process->Stdout();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  std::string text;
  for (int i = 0; i < 100 && text.find("\n\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(20ms);
    text = ReadFile(path);
  }
  // The main thread (its id is the process id), blocked in serving, and the
  // watcher that wrote the dump.
  EXPECT_NE(text.find("thread " + std::to_string(s.process->pid()) + " [action]:\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("main"), std::string::npos) << text;
  EXPECT_NE(text.find("AllThreadStacks"), std::string::npos) << text;
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5s), 0);
}

// A link planted at the dump's name is neither followed nor replaced: the
// error is logged and nothing is written.
TEST(StackDumpTest, PlantedLinkIsLeftUntouched) {
  SlowLogService log(0ms);
  std::string dir = FreshDir();
  std::string target = dir + "/victim";
  std::ofstream(target) << "keep";
  Service s(log.Url(""), 2000, {"TMPDIR=" + dir});
  ASSERT_TRUE(s.ready) << s.process->Stderr();
  std::time_t now = std::time(nullptr);
  std::vector<std::string> links;
  for (int i = 0; i < 4; ++i) {
    links.push_back(dir + "/action-" + std::to_string(s.process->pid()) + "-stacks-" +
                    Stamp(now + i) + ".dump");
    ASSERT_EQ(::symlink(target.c_str(), links.back().c_str()), 0);
  }
  s.process->Signal(SIGUSR1);
  // Error records go to standard error.
  auto end = Clock::now() + 5s;
  while (s.process->Stderr().find("Failed to create the stack dump file") == std::string::npos &&
         Clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(s.process->Stderr().find("Failed to create the stack dump file: open " + dir),
            std::string::npos)
      << s.process->Stdout() << s.process->Stderr();
  EXPECT_EQ(ReadFile(target), "keep");
  for (const auto& l : links) {
    struct stat st {};
    ASSERT_EQ(::lstat(l.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
  }
  s.process->Signal(SIGTERM);
  EXPECT_EQ(s.process->Wait(5s), 0);
}

}  // namespace
