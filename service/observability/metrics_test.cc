/*
 * Tests the metrics from small local registries up to the full process registry. One test checks
 * the rendered text and the rules for ignored input, one records from several threads while the
 * series cache grows, and one runs the process registry's text through promtool. The last uses the
 * families shared by the whole process, so its exact counts hold only while no other test here
 * records the same labels.
 */
#include "service/observability/metrics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/servers.h"

namespace observability {
namespace {

class MetricsTest : public ::testing::Test {
 protected:
  // Recording does nothing until the switch is on. It cannot be turned off again, so a check of
  // the off state needs a process where none of these tests ran before it.
  void SetUp() override { EnableMetrics(); }
};

TEST_F(MetricsTest, ExpositionOfSmallRegistry) {
  MetricsRegistry reg;
  CounterVec calls("calls_total", "calls by method.", {"method", "code"});
  HistogramVec lat("lat_ms", "latency(ms).", {"method"}, {5, 10, 2.5e3});
  CounterVec idle("idle_total", "never used.", {"x"});
  // Registered out of name order, so that the order of the output is put to the test.
  ASSERT_TRUE(reg.Register(lat.name(), lat.collectable()).ok());
  ASSERT_TRUE(reg.Register(calls.name(), calls.collectable()).ok());
  ASSERT_TRUE(reg.Register(idle.name(), idle.collectable()).ok());
  EXPECT_FALSE(reg.Register(calls.name(), calls.collectable()).ok());

  calls.Inc({"/b", "0"});
  // A quote, a backslash and a newline in one label value exercise all the escapes of the text
  // format.
  calls.Inc({"/a\"q\\\n", "13"});
  calls.Add({"/b", "0"}, 2);
  calls.Add({"/b", "0"}, -1);  // counters never go down
  calls.Inc({"/b"});           // wrong number of labels: ignored
  // Bounds are inclusive and buckets cumulative: 3, 5 and 0.5 give 3 at le=5, 7 makes it 4 at
  // le=10, and 12 makes it 5 at le=2500. The sum is 27.5.
  for (double v : {3.0, 5.0, 7.0, 12.0, 0.5}) lat.Observe({"/m"}, v);
  // Above the last bound, so only the +Inf bucket counts it.
  lat.Observe({"/l"}, 4000);
  // One from Inc and two from Add; the negative amount and the call with one label leave no trace.
  EXPECT_EQ(calls.Value({"/b", "0"}), 3);
  EXPECT_EQ(lat.Count({"/m"}), 5u);
  EXPECT_EQ(lat.Sum({"/m"}), 27.5);

  // Families in name order, series in the order of first use, labels by name.
  std::string text = reg.Text();
  for (const char* want : {
           "# HELP calls_total calls by method.\n# TYPE calls_total counter\n",
           "calls_total{code=\"13\",method=\"/a\\\"q\\\\\\n\"} 1",
           "calls_total{code=\"0\",method=\"/b\"} 3",
           "# HELP lat_ms latency(ms).\n# TYPE lat_ms histogram\n",
           "lat_ms_count{method=\"/l\"} 1\n",
           "lat_ms_sum{method=\"/l\"} 4000\n",
           "lat_ms_bucket{method=\"/l\",le=\"2500\"} 0\n",
           "lat_ms_bucket{method=\"/l\",le=\"+Inf\"} 1\n",
           "lat_ms_sum{method=\"/m\"} 27.5\n",
           "lat_ms_bucket{method=\"/m\",le=\"5\"} 3\n",
           "lat_ms_bucket{method=\"/m\",le=\"10\"} 4\n",
           "lat_ms_bucket{method=\"/m\",le=\"2500\"} 5\n",
           "lat_ms_bucket{method=\"/m\",le=\"+Inf\"} 5\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n--- exposition ---\n" << text;
  }
  EXPECT_LT(text.find("calls_total"), text.find("lat_ms"));
  // A family without samples is dropped whole, its HELP and TYPE lines included.
  EXPECT_EQ(text.find("idle_total"), std::string::npos);  // no series yet

  EXPECT_TRUE(reg.Unregister("calls_total"));
  EXPECT_FALSE(reg.Unregister("calls_total"));
  EXPECT_EQ(reg.Text().find("calls_total"), std::string::npos);
}

// New label sets keep arriving (the series cache grows) while other threads
// record into existing ones.
TEST_F(MetricsTest, ConcurrentRecordingLosesNothing) {
  // There are 1 shared, 4 per-thread and 4 * 300 numbered label sets, 1205 in all, which takes the
  // cache's table from 16 slots to 4096 in eight doublings.
  CounterVec c("c_total", "c.", {"k"});
  HistogramVec h("h_ms", "h.", {"k"}, {1, 2});
  const int kThreads = 4, kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string own = "t" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        c.Inc({"shared"});
        // This thread alone uses the label, so a lost count here would point at the cache and not
        // at contention on one counter.
        c.Inc({own});
        h.Observe({"shared"}, i % 3);
        c.Inc({own + "-" + std::to_string(i % 300)});
      }
    });
  }
  for (auto& th : threads) th.join();
  // The main thread reads only after all joins, so the totals are final: 4 * 20000 = 80000.
  EXPECT_EQ(c.Value({"shared"}), kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(c.Value({"t" + std::to_string(t)}), kPerThread);
    for (int k : {0, 150, 299}) {
      // Counts the i below 20000 with i % 300 == k, rounding up. As 20000 is 66 * 300 + 200, k = 0
      // and k = 150 occur 67 times and k = 299 occurs 66 times.
      EXPECT_EQ(c.Value({"t" + std::to_string(t) + "-" + std::to_string(k)}),
                (kPerThread - k + 299) / 300)
          << k;
    }
  }
  EXPECT_EQ(h.Count({"shared"}), static_cast<uint64_t>(kThreads * kPerThread));
}

// The whole process registry with samples passes the reference checker.
TEST_F(MetricsTest, FullRegistryPassesPromtool) {
  RpcServerRequestsDuration().Observe({"/action.Action/Ping"}, 3);
  // Longer than the largest rpc bound of 1000, so the checker also sees a sample that falls only
  // in +Inf.
  RpcServerRequestsDuration().Observe({"/action.Action/AddActionLog"}, 1200);
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  RpcServerRequestsCode().Inc({"/action.Action/AddActionLog", "4"});
  SqlClientRequestsDuration().Observe({"exec"}, 12);
  SqlClientRequestsError().Inc({"Exec", "breaker"});
  RedisClientRequestsDuration().Observe({"hget"}, 1);
  RedisClientRequestsError().Inc({"hget", "redis: nil"});
  // Error texts become label values, so characters that need escaping have to get past the checker
  // too.
  RedisClientRequestsError().Inc({"hget", "ERR \"quoted\" \\ and\nline"});
  std::string text = DefaultRegistry().Text();
  for (const char* family :
       {"rpc_server_requests_duration_ms", "rpc_server_requests_code_total",
        "sql_client_requests_duration_ms", "sql_client_requests_error_total",
        "redis_client_requests_duration_ms", "redis_client_requests_error_total",
        "process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_open_fds", "process_max_fds",
        "process_start_time_seconds", "process_threads"}) {
    // The trailing space makes the whole family name match, not just the start of a longer one.
    EXPECT_NE(text.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
  }
  EXPECT_NE(text.find("# HELP rpc_server_requests_duration_ms rpc server requests duration(ms).\n"),
            std::string::npos);
  EXPECT_NE(
      text.find("rpc_server_requests_code_total{code=\"0\",method=\"/action.Action/Ping\"} 1\n"),
      std::string::npos);
  EXPECT_NE(text.find("sql_client_requests_duration_ms_bucket{command=\"exec\",le=\"2500\"} 1\n"),
            std::string::npos);

  const char* promtool = "/usr/bin/promtool";
  if (access(promtool, X_OK) != 0) {
    // On a developer's machine a missing tool only skips the rest, while under CI it fails, so the
    // check cannot silently drop out there. The expectations above have run either way.
    if (testsupport::UnderCi()) FAIL() << "promtool is missing (Debian package prometheus)";
    GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
  }
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  auto path = std::filesystem::temp_directory_path() /
              ("metrics_test_" + std::to_string(getpid()) + ".prom");
  // The temporary stream is closed at the end of this statement, so the text is on file before
  // promtool reads it.
  std::ofstream(path) << text;
  // popen captures standard output only, so the error stream is joined to it to collect the
  // findings as well.
  std::string cmd = std::string(promtool) + " check metrics < " + path.string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The output has been read to its end by now; closing earlier could cut promtool off while it
  // still writes.
  int status = pclose(p);
  std::filesystem::remove(path);
  // Exit status 1 is a format error; 3 means lint findings only. The one
  // finding allowed is the "_ms" suffix of the duration families, whose names
  // are fixed by the dashboards that read them.
  ASSERT_TRUE(WIFEXITED(status));
  // The exit code has a meaning only after a normal exit, which the assertion before it ensures.
  int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == 3) << out << "\n--- exposition ---\n" << text;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Status 3 covers any lint finding, so each line is checked on its own; with no output the
    // loop has nothing to reject.
    bool allowed = line.ends_with("_duration_ms metric names should not contain abbreviated units");
    EXPECT_TRUE(allowed) << line << "\n--- exposition ---\n" << text;
  }
}

}  // namespace
}  // namespace observability
