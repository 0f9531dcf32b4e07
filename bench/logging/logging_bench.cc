// Cost of the per-call record: a call logger with trace, span and duration
// writing a ~300-byte text in file mode. Measures the calling thread (median
// and 99th percentile of single calls) and the sustained rate into one file
// drained by its writer thread, against plain baselines: formatting the same
// text, and appending ready lines to a file with one write per 100 lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "service/logging/encoder.h"
#include "service/logging/logging.h"

namespace {

const std::string kPeer = "127.0.0.1:54321";
const std::string kMethod = "/action.Action/AddActionLog";
const std::string kRequest =
    R"({"subjectId":"u-20240305-0001","subjectName":"operator","objectId":"doc-778812",)"
    R"("objectName":"quarterly report","action":"update","ip":"10.1.22.33",)"
    R"("url":"/api/v1/documents/doc-778812","createdAt":"2024-03-05 14:07:09",)"
    R"("payload":"{\"field\":\"title\",\"old\":\"draft\",\"new\":\"final\"}"})";

std::string TempDir() {
  char tmpl[] = "/tmp/logbenchXXXXXX";
  return ::mkdtemp(tmpl);
}

common::Context CallContext() {
  common::TraceIds ids;
  for (size_t i = 0; i < ids.trace_id.size(); ++i) ids.trace_id[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < ids.span_id.size(); ++i) ids.span_id[i] = static_cast<uint8_t>(i + 7);
  return common::Context().WithTrace(ids);
}

// File mode in a fresh directory; returns it for removal.
std::string StartFileMode() {
  logging::Restart();
  std::string dir = TempDir();
  logging::LogConf c;
  c.Mode = "file";
  c.Path = dir;
  if (common::Error err = logging::SetUp(c)) {
    std::fprintf(stderr, "set-up failed: %s\n", err.text().c_str());
    std::exit(1);
  }
  return dir;
}

void Stop(const std::string& dir) {
  (void)logging::Close();
  logging::Restart();
  std::filesystem::remove_all(dir);
}

// Baseline: formatting the same content text, nothing else.
void BM_FormatContentBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = fmt::format("{} - {} - {}", kPeer, kMethod, kRequest);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatContentBaseline);

// The per-call record as the encoder sees it, encoded over and over by `encode`.
template <typename Encode>
void EncodeRecords(benchmark::State& state, Encode encode) {
  std::string content = fmt::format("{} - {} - {}", kPeer, kMethod, kRequest);
  logging::FieldView fields[] = {
      logging::FieldView::Text("duration", "1.2ms"),
      logging::FieldView::Text("caller", "internal/addactionloglogic.cc:42"),
      logging::FieldView::Text("trace", "0102030405060708090a0b0c0d0e0f10"),
      logging::FieldView::Text("span", "0708090a0b0c0d0e")};
  logging::RecordView r;
  r.layout = &logging::DefaultTimeLayout();
  r.level = "info";
  r.content = logging::FieldView::Text("", content);
  r.fields = fields;
  r.field_count = 4;
  std::string line;
  for (auto _ : state) {
    line.clear();
    r.time = logging::ToLocal(logging::Now());
    benchmark::DoNotOptimize(encode(r, &line));
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
}

// The encoding alone: the per-call record's JSON line, no destination.
void BM_EncodeJsonOnly(benchmark::State& state) { EncodeRecords(state, logging::AppendJson); }
BENCHMARK(BM_EncodeJsonOnly);

// The same record's plain line (its texts looked at for control characters).
void BM_EncodePlainOnly(benchmark::State& state) {
  EncodeRecords(state, [](const logging::RecordView& r, std::string* out) {
    return logging::AppendPlain(r, false, out);
  });
}
BENCHMARK(BM_EncodePlainOnly);

// One per-call record on the calling thread, file mode, including the call
// logger's creation. Single calls are timed to give the median and the 99th
// percentile.
void BM_PerCallRecordFileMode(benchmark::State& state) {
  std::string dir = StartFileMode();
  common::Context ctx = CallContext();
  std::vector<int64_t> samples;
  samples.reserve(1 << 22);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // As the call envelope does: a logger for the call, its duration, the record.
    logging::Logger(ctx)
        .WithDuration(std::chrono::microseconds(1234))
        .Infof("{} - {} - {}", kPeer, kMethod, kRequest);
    auto t1 = std::chrono::steady_clock::now();
    if (samples.size() < samples.capacity()) {
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
  }
  Stop(dir);
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ns"] = static_cast<double>(samples[samples.size() / 2]);
    state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PerCallRecordFileMode)->MinTime(1.0);

// Length of the first line of `path` (0 while it has none).
size_t FirstLineLength(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  return std::getline(in, line) && !in.eof() ? line.size() + 1 : 0;
}

// Waits until `path` holds `bytes` bytes.
void WaitForSize(const std::string& path, uintmax_t bytes) {
  std::error_code ec;
  while (std::filesystem::file_size(path, ec) < bytes || ec) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Sustained rate: one million records from one thread, timed until the
// writer has appended the last one to the file (all records have the same
// length, so that is when the file has a million lines). The fsync at close
// is timed apart ("with_close_per_s"): it measures the disk, not the writer.
void BM_SustainedRateOneFile(benchmark::State& state) {
  const int64_t n = state.range(0);
  double with_close = 0;
  for (auto _ : state) {
    std::string dir = StartFileMode();
    const std::string path = dir + "/access.log";
    auto logger = logging::Logger(CallContext()).WithDuration(std::chrono::microseconds(1234));
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) logger.Infof("{} - {} - {}", kPeer, kMethod, kRequest);
    size_t line = 0;
    while ((line = FirstLineLength(path)) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    WaitForSize(path, static_cast<uintmax_t>(n) * line);
    auto t1 = std::chrono::steady_clock::now();
    (void)logging::Close();
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    with_close += std::chrono::duration<double>(t2 - t0).count();
    Stop(dir);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["with_close_per_s"] = static_cast<double>(state.iterations() * n) / with_close;
}
BENCHMARK(BM_SustainedRateOneFile)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Baseline: appending ready-made lines, 100 per write; timed like the
// sustained rate (the fsync at close apart).
void BM_AppendLinesBaseline(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::string line(430, 'x');
  line.back() = '\n';
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += line;
  double with_close = 0;
  for (auto _ : state) {
    std::string dir = TempDir();
    int fd = ::open((dir + "/plain.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; i += 100) {
      if (::write(fd, batch.data(), batch.size()) < 0) break;
    }
    auto t1 = std::chrono::steady_clock::now();
    ::fsync(fd);
    ::close(fd);
    auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    with_close += std::chrono::duration<double>(t2 - t0).count();
    std::filesystem::remove_all(dir);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["with_close_per_s"] = static_cast<double>(state.iterations() * n) / with_close;
}
BENCHMARK(BM_AppendLinesBaseline)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
