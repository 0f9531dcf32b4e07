// A real Prometheus server scrapes the metrics endpoint on a loopback port;
// the scraped series are read back through its query API. promtool checks the
// exposition of every family.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "service/observability/metrics.h"
#include "service/observability/metrics_endpoint.h"
#include "tests/support/process.h"
#include "tests/support/servers.h"

namespace observability {
namespace {

TEST(PrometheusScrapeTest, ScrapedSeriesReachPrometheus) {
  const char* binary = "/usr/bin/prometheus";
  // A missing program fails the test under CI, where a skip could go unnoticed, and skips it
  // elsewhere.
  if (access(binary, X_OK) != 0) {
    if (testsupport::UnderCi()) FAIL() << "prometheus is missing (Debian package prometheus)";
    GTEST_SKIP() << "prometheus is missing (Debian package prometheus)";
  }
  // Port 0 lets the system pick a free port; endpoint->port() below puts the real one into the
  // scrape configuration.
  auto endpoint = StartMetricsEndpoint({"127.0.0.1", 0, "/metrics", {}});
  ASSERT_NE(endpoint, nullptr);
  // One request and one reading of 7 ms: the counter must arrive as 1, and so must the bucket
  // le="10", which counts readings up to 10.
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  RpcServerRequestsDuration().Observe({"/action.Action/Ping"}, 7);

  auto dir = std::filesystem::temp_directory_path() / ("prom_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the configuration is flushed
  // and closed before the server starts.
  std::ofstream(dir / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n"
      << "scrape_configs:\n  - job_name: action\n    metrics_path: /metrics\n"
      << "    static_configs:\n      - targets: ['127.0.0.1:" << endpoint->port() << "']\n";
  int web = testsupport::FreePort();
  pid_t pid = fork();
  if (pid == 0) {
    std::string config = "--config.file=" + (dir / "prometheus.yml").string();
    std::string data = "--storage.tsdb.path=" + (dir / "data").string();
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(web);
    // The redirected stderr survives execl, so the server's log lands in the file that the
    // expectations below print.
    freopen((dir / "prometheus.log").c_str(), "w", stderr);
    execl(binary, binary, config.c_str(), data.c_str(), listen.c_str(), nullptr);
    // Reached only when execl fails. _exit ends the child without running the test program's exit
    // handlers a second time.
    _exit(127);
  }
  ASSERT_GT(pid, 0);

  // Poll the query API until the scraped counter and histogram are there.
  httplib::Client api("127.0.0.1", web);
  // -1 stands for "not there yet"; a real count is never negative.
  double code_total = -1, bucket_10 = -1;
  auto value = [&](const std::string& query) -> double {
    auto res = api.Get("/api/v1/query", httplib::Params{{"query", query}}, httplib::Headers{});
    if (!res || res->status != 200) return -1.0;
    // Parsing without exceptions turns a bad answer into -1, like a refused connection or a series
    // not yet scraped, so the loop simply tries again.
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    if (j.is_discarded() || j["data"]["result"].empty()) return -1.0;
    // A sample is a pair of time and value, with the value sent as a string, hence stod.
    std::string v = j["data"]["result"][0]["value"][1];
    return std::stod(v);
  };
  // Up to 120 rounds of 500 ms give the server about a minute to start and scrape; the loop ends
  // early once both series are there.
  for (int i = 0; i < 120 && (code_total < 0 || bucket_10 < 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    code_total = value(
        "rpc_server_requests_code_total{method=\"/action.Action/Ping\",code=\"0\",job=\"action\"}");
    bucket_10 =
        value("rpc_server_requests_duration_ms_bucket{method=\"/action.Action/Ping\",le=\"10\"}");
  }
  // Prometheus sets this series itself, to 1 when the last scrape of the target succeeded.
  double up = value("up{job=\"action\"}");
  // The server is stopped and waited for before its log is read and its directory removed, so it
  // no longer writes there.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::string log;
  // With NUL as the delimiter, getline takes the whole log and not just its first line.
  std::getline(std::ifstream(dir / "prometheus.log"), log, '\0');
  std::filesystem::remove_all(dir);
  EXPECT_EQ(code_total, 1) << log;
  EXPECT_EQ(bucket_10, 1) << log;
  EXPECT_EQ(up, 1) << log;
}

// The text of every family parses; the only notes of the linter are the
// abbreviated unit of the three duration families, whose names are fixed.
TEST(PrometheusScrapeTest, PromtoolChecksTheExposition) {
  const char* binary = "/usr/bin/promtool";
  if (access(binary, X_OK) != 0) {
    if (testsupport::UnderCi()) FAIL() << "promtool is missing (Debian package prometheus)";
    GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
  }
  EnableMetrics();
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  RpcServerRequestsDuration().Observe({"/action.Action/Ping"}, 7);
  SqlClientRequestsDuration().Observe({"ExecCtx"}, 30);
  // The quotes and the backslash in this message have to be escaped in a label value, or promtool
  // cannot parse the text.
  SqlClientRequestsError().Inc({"ExecCtx", "Error 1146: table \"a\\b\" doesn't exist"});
  RedisClientRequestsDuration().Observe({"hget"}, 2);
  RedisClientRequestsError().Inc({"hget", "redis: nil"});
  std::string text = DefaultRegistry().Text();
  for (const char* family :
       {"rpc_server_requests_code_total", "rpc_server_requests_duration_ms",
        "sql_client_requests_duration_ms", "sql_client_requests_error_total",
        "redis_client_requests_duration_ms", "redis_client_requests_error_total"}) {
    // The blank after the name keeps a longer family name that merely begins the same from
    // matching.
    EXPECT_NE(text.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
  }

  auto path = std::filesystem::temp_directory_path() / ("metrics_" + std::to_string(getpid()));
  std::ofstream(path) << text;
  // promtool reads the metrics from standard input; 2>&1 brings its notes, written to stderr, into
  // the pipe.
  std::string command = std::string(binary) + " check metrics < " + path.string() + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  std::filesystem::remove(path);
  // WEXITSTATUS means something only after a normal exit, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status)) << out;
  // 0: clean; 3: lint notes only; anything else: the text does not parse.
  ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << out << "\n" << text;
  const std::set<std::string> allowed = {
      "rpc_server_requests_duration_ms metric names should not contain abbreviated units",
      "sql_client_requests_duration_ms metric names should not contain abbreviated units",
      "redis_client_requests_duration_ms metric names should not contain abbreviated units"};
  // Status 3 alone would hide new lint notes, so each line of output must be one of the allowed
  // ones. The allowed notes need not appear.
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) {
      EXPECT_TRUE(allowed.count(line)) << line;
    }
  }
}

}  // namespace
}  // namespace observability
