// The metrics endpoint and the dev server, started in-process on loopback
// ports and read over HTTP.
#include "service/observability/operator_servers.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "service/logging/testing/log_fixture.h"
#include "service/observability/dev_server.h"
#include "service/observability/metrics.h"
#include "service/observability/metrics_endpoint.h"
#include "service/observability/readiness.h"
#include "tests/support/servers.h"

namespace observability {
namespace {

using namespace std::chrono_literals;

// Each test starts its own servers, mostly on port 0, where the system picks a free port that
// port() then tells. Probes and metrics belong to the process, so they outlast a single server.
class OperatorServersTest : public logging::testing::LogTest {
 protected:
  void TearDown() override {
    // A probe left behind unready would turn the health answer of a later test into a 503.
    ClearReadinessProbesForTest();
    logging::testing::LogTest::TearDown();
  }
  static httplib::Result Get(int port, const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    // Longer than the longest trace taken here (3 s), yet finite, so a stuck server fails the test
    // instead of hanging it.
    c.set_read_timeout(20, 0);
    return c.Get(path);
  }
};

// A raw TCP connection to a loopback port.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Succeeds once the system has completed the connection, which can be before the server accepts
  // it. The caller closes the descriptor.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Everything the server sends until it closes the connection.
std::string ReadAll(int fd) {
  // Limits each recv to 20 s. The loop ends on a close, an error or this time-out alike, so an
  // empty result only says that nothing was received.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
  return out;
}

TEST_F(OperatorServersTest, MetricsEndpointServesThePathAndNothingElse) {
  auto server = StartMetricsEndpoint({"127.0.0.1", 0, "/metrics", {}});
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(MetricsEnabled());
  // The line shows the configured port, 0, not the one the system picked.
  EXPECT_NE(Stdout().find("Starting prometheus agent at 127.0.0.1:0"), std::string::npos);
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  // 3 ms falls under the bucket bound 5, so the le="5" line expected below counts 1.
  RpcServerRequestsDuration().Observe({"/action.Action/Ping"}, 3);

  auto res = Get(server->port(), "/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), kMetricsContentType);
  // The help, bucket and counter lines come from the two metrics just recorded; process_threads is
  // there without the test recording it.
  for (const char* want :
       {"# HELP rpc_server_requests_code_total rpc server requests code count.\n",
        "# HELP rpc_server_requests_duration_ms rpc server requests duration(ms).\n",
        "rpc_server_requests_code_total{code=\"0\",method=\"/action.Action/Ping\"} 1\n",
        "rpc_server_requests_duration_ms_bucket{method=\"/action.Action/Ping\",le=\"5\"} 1\n",
        "# TYPE process_threads gauge\n"}) {
    EXPECT_NE(res->body.find(want), std::string::npos) << want;
  }
  // The path must match exactly: a trailing slash or a longer name is a 404, and so is a route of
  // the dev server.
  for (const char* path : {"/", "/metrics/", "/metricsx", "/debug/pprof/"}) {
    auto other = Get(server->port(), path);
    ASSERT_TRUE(other) << path;
    EXPECT_EQ(other->status, 404) << path;
  }
}

TEST_F(OperatorServersTest, ListeningFailureIsLoggedAndLeavesNoServer) {
  auto first = StartMetricsEndpoint({"127.0.0.1", 0, "/metrics", {}});
  ASSERT_NE(first, nullptr);
  // The first server still holds the port, so both starts below must fail with a null result.
  EXPECT_EQ(StartMetricsEndpoint({"127.0.0.1", first->port(), "/metrics", {}}), nullptr);
  DevServerOptions dev;
  dev.host = "127.0.0.1";
  dev.port = first->port();
  EXPECT_EQ(StartDevServer(dev), nullptr);
  std::string log = Stdout() + Stderr();
  // The start line is logged even when listening then fails, so it does not prove that a server is
  // up.
  EXPECT_NE(log.find("Starting dev http server at 127.0.0.1:" + std::to_string(first->port())),
            std::string::npos);
  EXPECT_NE(log.find("\"level\":\"error\""), std::string::npos) << log;
  EXPECT_NE(log.find("Address already in use"), std::string::npos) << log;
}

// Route tables: with these options, what "/" lists and what a path answers.
TEST_F(OperatorServersTest, DevServerRoutes) {
  struct Case {
    const char* name;
    std::string health;
    bool metrics, pprof;
    const char* list;
    std::vector<std::pair<std::string, std::string>> answers;  // path -> start of body
  };
  // Compared in full, so the order of the routes counts too. It must outlive `cases`, which keeps
  // a pointer to its text.
  const std::string kList = R"(["/","/healthz","/metrics","/debug/pprof/","/debug/pprof/cmdline",)"
                            R"("/debug/pprof/profile","/debug/pprof/symbol","/debug/pprof/trace"])";
  // A path without a route answers with the route list, not a 404. A route that is switched off
  // behaves the same way, as the last two cases show for pprof and metrics; under /debug/pprof/ an
  // unknown name has its own message.
  std::vector<Case> cases = {
      {"defaults",
       "/healthz",
       true,
       true,
       kList.c_str(),
       {{"/healthz", "OK"},
        {"/metrics", "# HELP process_cpu_seconds_total"},
        {"/anything", kList},
        {"/debug/pprof/", "<html>"},
        {"/debug/pprof/symbol", "num_symbols: 1\n"},
        {"/debug/pprof/heap", "Unknown profile\n"}}},
      {"no pprof",
       "/healthz",
       true,
       false,
       R"(["/","/healthz","/metrics"])",
       {{"/debug/pprof/", R"(["/","/healthz","/metrics"])"}}},
      {"no metrics, own health path",
       "/ready",
       false,
       false,
       R"(["/","/ready"])",
       {{"/ready", "OK"}, {"/healthz", R"(["/","/ready"])"}, {"/metrics", R"(["/","/ready"])"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In order: host, port, health path, metrics path, metrics on, pprof on, limits.
    DevServerOptions o{"127.0.0.1", 0, c.health, "/metrics", c.metrics, c.pprof, {}};
    auto server = StartDevServer(o);
    ASSERT_NE(server, nullptr);
    auto root = Get(server->port(), "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->body, c.list);
    for (const auto& [path, body] : c.answers) {
      auto res = Get(server->port(), path);
      ASSERT_TRUE(res) << path;
      // Only the start is compared, because the metrics and HTML bodies go on with text that
      // varies.
      EXPECT_EQ(res->body.substr(0, body.size()), body) << path;
    }
  }
}

TEST_F(OperatorServersTest, HealthReportsUnreadyProbes) {
  auto server = StartDevServer({"127.0.0.1", 0, "/healthz", "/metrics", false, false, {}});
  ASSERT_NE(server, nullptr);
  // The handle is kept to mark the probe ready later; the second probe is ready from the start and
  // needs none.
  auto probe = AddReadinessProbe("rpc-127.0.0.1:8080", false);
  AddReadinessProbe("other", true);
  auto res = Get(server->port(), "/healthz");
  ASSERT_TRUE(res);
  // One unready probe is enough for a 503, and the body then lists the ready ones too.
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res->body, "Service Unavailable\nrpc-127.0.0.1:8080 is not ready\nother is ready\n\n");
  probe->MarkReady();
  res = Get(server->port(), "/healthz");
  ASSERT_TRUE(res);
  // The same server answers differently now, so the probes are read at each request and not when
  // it starts.
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "OK");
}

TEST_F(OperatorServersTest, ProfilingRoutes) {
  auto server = StartDevServer({"127.0.0.1", 0, "/healthz", "/metrics", false, true, {}});
  ASSERT_NE(server, nullptr);
  int port = server->port();

  auto cmdline = Get(port, "/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->body.find("operator_servers_test"), std::string::npos);

  // Symbols: an address inside a shared library function resolves to its name.
  void* fn = dlsym(RTLD_DEFAULT, "getpid");
  char addr[32];
  // Hex with a 0x prefix, the form in which the answer repeats the address.
  std::snprintf(addr, sizeof addr, "%#zx", reinterpret_cast<size_t>(fn));
  httplib::Client c("127.0.0.1", port);
  // Addresses are joined by '+'. The second one, 0x1, belongs to no function and must add no line.
  auto sym = c.Post("/debug/pprof/symbol", std::string(addr) + "+0x1", "text/plain");
  ASSERT_TRUE(sym);
  EXPECT_EQ(sym->body.rfind(std::string(addr) + " ", 0), 0u) << sym->body;
  EXPECT_TRUE(sym->body.ends_with("getpid\n")) << sym->body;  // one line, 0x1 is unknown
  // A duration that is not a number is refused before any profile is taken.
  EXPECT_EQ(Get(port, "/debug/pprof/profile?seconds=x")->status, 400);

  auto trace = Get(port, "/debug/pprof/trace?seconds=1");
  ASSERT_TRUE(trace);
  EXPECT_NE(trace->body.find("# thread cpu time over 1s"), std::string::npos);

  // A CPU profile that the standard reader accepts.
  std::atomic<bool> busy{true};
  // Keeps one thread burning CPU, since a profile of an idle process would have next to nothing to
  // sample. The volatile variable keeps the work in the loop.
  std::thread spin([&] {
    volatile double x = 0;
    while (busy) x = x + 1;
  });
  auto profile = Get(port, "/debug/pprof/profile?seconds=1");
  // The thread is stopped and joined before any ASSERT, because a failed one returns at once and
  // destroying a thread that is still joinable ends the process.
  busy = false;
  spin.join();
  ASSERT_TRUE(profile);
  ASSERT_EQ(profile->status, 200) << profile->body;
  EXPECT_GT(profile->body.size(), 20u);
  const char* reader = "/usr/bin/google-pprof";
  // Without the reader the test fails under CI, so the check cannot vanish there unnoticed;
  // elsewhere it is skipped, with the checks above already made.
  if (access(reader, X_OK) != 0) {
    if (testsupport::UnderCi()) FAIL() << "google-pprof is missing (Debian google-perftools)";
    GTEST_SKIP() << "google-pprof is missing";
  }
  // The process id in the name keeps parallel runs from sharing a file.
  auto path =
      std::filesystem::temp_directory_path() / ("profile_" + std::to_string(getpid()) + ".prof");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // reader opens it.
  std::ofstream(path, std::ios::binary) << profile->body;
  // /proc/<pid>/exe is the running test binary, the program the sampled addresses belong to.
  std::string cmd = std::string(reader) + " --text /proc/" + std::to_string(getpid()) + "/exe " +
                    path.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove(path);
}

// A profile or trace runs aside from the workers, one at a time: of four
// traces asked for at once three are refused at once, and while the fourth
// runs the health route answers and a profile is refused too; once it is
// over, the next one runs.
TEST_F(OperatorServersTest, OneProfileAtATimeAsideFromTheWorkers) {
  auto server = StartDevServer({"127.0.0.1", 0, "/healthz", "/metrics", false, true, {}});
  ASSERT_NE(server, nullptr);
  int port = server->port();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::future<httplib::Result>> traces;
  for (int i = 0; i < 4; ++i) {
    // The async policy gives each request its own thread at once; a deferred one would not start
    // until get().
    traces.push_back(std::async(std::launch::async,
                                [port] { return Get(port, "/debug/pprof/trace?seconds=3"); }));
  }
  // Points into `traces`, which no longer grows, so the pointer stays valid.
  std::future<httplib::Result>* running = nullptr;
  for (auto& t : traces) {
    // Halfway through a 3 s trace: refused requests have long been answered by then, and the one
    // that runs has not. The shared start time keeps the waits from adding up.
    if (t.wait_until(start + 1500ms) != std::future_status::ready) {
      EXPECT_EQ(running, nullptr) << "more than one trace runs";
      running = &t;
      continue;
    }
    httplib::Result refused = t.get();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 500);
    EXPECT_EQ(refused->body, "Could not enable tracing: another profile or trace is being taken\n");
  }
  // At least one must have been accepted; with the check in the loop that makes exactly one.
  ASSERT_NE(running, nullptr);

  auto asked = std::chrono::steady_clock::now();
  auto health = Get(port, "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, "OK");
  // The trace has more than a second left at this point, so an answer within 500 ms cannot have
  // waited for it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  auto profile = Get(port, "/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(profile);
  // Profiles and traces share one slot, so a running trace blocks a profile too; only the wording
  // of the refusal differs.
  EXPECT_EQ(profile->status, 500);
  EXPECT_EQ(profile->body,
            "Could not enable CPU profiling: another profile or trace is being taken\n");

  httplib::Result trace = running->get();
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->status, 200);
  EXPECT_EQ(trace->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(trace->body.starts_with("# thread cpu time over 3s")) << trace->body;
  // The trace must last as long as asked, not return early with partial data.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  // The slot has to be free again once the previous answer has arrived.
  auto next = Get(port, "/debug/pprof/trace?seconds=1");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// A connection's time limit counts from its accept: one that waited in the
// queue does not get a fresh limit when a worker takes it.
TEST_F(OperatorServersTest, QueuedConnectionsKeepTheirDeadline) {
  HttpServerLimits limits;
  limits.threads = 1;
  // The first connection holds the worker until about 1000 ms. The queued one, made at about 100
  // ms, runs out near 1100 ms, about 1 s after `start`. With a fresh limit from the worker it
  // would last until about 2000 ms, 1.9 s after `start`, so the 1500 ms bound below tells the two
  // apart.
  limits.connection_time = 1000ms;
  auto server = StartDevServer({"127.0.0.1", 0, "/healthz", "/metrics", false, false, limits});
  ASSERT_NE(server, nullptr);
  int first = Connect(server->port());  // silent, holds the one worker for its limit
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  int queued = Connect(server->port());  // silent too, queued behind it
  // Blocks until the server closes the connection, which must happen without an answer.
  EXPECT_EQ(ReadAll(queued), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ::close(queued);
  ::close(first);
  // The single worker must be free again after both silent connections.
  auto res = Get(server->port(), "/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "OK");
}

// Silent clients fill the workers and the queue; beyond them connections are
// answered 503, and the silent ones are cut at their time-out, after which
// requests are served again.
TEST_F(OperatorServersTest, SlowClientsDoNotHoldTheServer) {
  HttpServerLimits limits;
  limits.threads = 2;
  limits.queued_connections = 1;
  // The shorter limit covers a wait for data, the longer one the whole connection; silent clients
  // meet the first and the trickling client below the second.
  limits.io_timeout = 1000ms;
  limits.connection_time = 2000ms;
  auto server = StartDevServer({"127.0.0.1", 0, "/healthz", "/metrics", false, false, limits});
  ASSERT_NE(server, nullptr);
  int port = server->port();
  // Two workers and one queued connection hold at most three: of four silent
  // connections at least one is refused at once; the others are closed
  // without an answer at their time-out.
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(Connect(port));
  int refused = 0;
  // Reading in order blocks on each silent connection until it is cut. A refusal that came earlier
  // waits in its socket buffer meanwhile.
  for (int fd : silent) {
    std::string answer = ReadAll(fd);
    if (answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) {
      ++refused;
    } else {
      EXPECT_EQ(answer, "");
    }
    ::close(fd);
  }
  // More than one is possible: connections that arrive before the workers have taken any find the
  // queue already full.
  EXPECT_GE(refused, 1);
  auto res = Get(port, "/healthz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "OK");

  // A client that trickles its headers is cut at the connection's time limit.
  int slow = Connect(port);
  auto start = std::chrono::steady_clock::now();
  // The last header has no line end, so the request stays incomplete however many bytes follow.
  std::string head = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Long: ";
  ::send(slow, head.data(), head.size(), MSG_NOSIGNAL);
  bool cut = false;
  // Bounds the loop if the server never cuts the connection; `cut` then stays false and the test
  // fails.
  while (std::chrono::steady_clock::now() - start < 20s) {
    // Fails only some time after the server has closed: the first byte sent then can still succeed
    // and draw a reset. MSG_NOSIGNAL turns the failure into an error return instead of a SIGPIPE
    // that would end the test.
    if (::send(slow, "a", 1, MSG_NOSIGNAL) < 0) {
      cut = true;
      break;
    }
    // One byte every 300 ms stays well within the 1000 ms time-out, so only the 2000 ms limit of
    // the whole connection can end it.
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(cut);
  ::close(slow);

  // An oversized request gets no answer.
  int big = Connect(port);
  std::string request = "GET /healthz HTTP/1.1\r\nHost: x\r\n";
  // Each header is some 50 bytes, about 107 kB in all.
  for (int i = 0; i < 2000; ++i)
    request += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'p') + "\r\n";
  request += "\r\n";
  ::send(big, request.data(), request.size(), MSG_NOSIGNAL);
  // Only the missing success is checked, since the server may close while data is still being sent
  // and the client may then see a reset.
  EXPECT_EQ(ReadAll(big).find("200 OK"), std::string::npos);
  ::close(big);
}

TEST_F(OperatorServersTest, SetUpFromServerSettings) {
  DevServerConf dev_server;
  dev_server.Enabled = true;
  dev_server.Host = "127.0.0.1";
  dev_server.Port = 0;
  dev_server.HealthPath = "/healthz";
  // The default Prometheus settings start no endpoint, so only the dev server comes up. It is kept
  // until the process ends and goes on running after this test; port 0 keeps it from clashing with
  // others.
  StartOperatorServers(PrometheusConf(), dev_server);
  EXPECT_NE(Stdout().find("Starting dev http server at 127.0.0.1:0"), std::string::npos);
  // Confirms that the metrics endpoint was skipped before its start line was logged.
  EXPECT_EQ(Stdout().find("prometheus agent"), std::string::npos);
}

}  // namespace
}  // namespace observability
