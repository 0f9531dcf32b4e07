// Load generator of the overload benchmark: calls /bench.Overload/Burn
// either open-loop (a fixed number of calls started in each second, spread
// evenly over it, whatever the server answers) or closed-loop (a fixed
// number of calls outstanding, each answer starting the next). Every call
// has a deadline. One line per call goes to <out>:
//   <start ms since t0> <outcome> <grpc code> <latency us>
// where the outcome is ok, refused ("service overloaded"), breaker ("circuit
// breaker is open"), deadline or other; a first line "t0 <unix ms>" gives
// the start. A per-second summary goes to standard error as it runs.
//
// Usage: overload_load open <host:port> <deadline-ms> <out>   (rates per
//          second, one a line, on standard input)
//        overload_load closed <host:port> <deadline-ms> <out> <outstanding> <seconds>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The generated stubs bring the library's serialisation of protobuf messages.
#include "api/proto/action.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
using Stub = grpc::TemplatedGenericStub<action::Request, action::Response>;
constexpr char kMethod[] = "/bench.Overload/Burn";
constexpr int kChannels = 4;

enum Outcome { kOk, kRefused, kBreaker, kDeadline, kOther, kOutcomes };
const char* const kOutcomeNames[] = {"ok", "refused", "breaker", "deadline", "other"};

struct Record {
  int64_t start_us;
  int outcome;
  int code;
  int64_t latency_us;
};

class Load {
 public:
  Load(const std::string& target, std::chrono::milliseconds deadline) : deadline_(deadline) {
    for (int i = 0; i < kChannels; ++i) {
      grpc::ChannelArguments args;
      args.SetInt("bench.channel", i);  // a connection of its own per channel
      stubs_.push_back(std::make_unique<Stub>(
          grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args)));
    }
  }

  // One call per channel so the connections are up before t0.
  void WarmUp() {
    for (auto& stub : stubs_) {
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
      action::Request req;
      action::Response resp;
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      stub->UnaryCall(&ctx, kMethod, grpc::StubOptions(), &req, &resp, [&](grpc::Status) {
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return done; });
    }
    t0_ = Clock::now();
    t0_unix_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  }

  void Open(const std::vector<double>& rates) {
    StartReporter(rates.size());
    for (size_t sec = 0; sec < rates.size(); ++sec) {
      const int n = static_cast<int>(rates[sec] + 0.5);
      for (int k = 0; k < n; ++k) {
        auto at = t0_ + std::chrono::seconds(sec) +
                  std::chrono::nanoseconds(static_cast<int64_t>(1e9 * k / n));
        std::this_thread::sleep_until(at);
        Issue(nullptr);
      }
      std::this_thread::sleep_until(t0_ + std::chrono::seconds(sec + 1));
    }
    Drain();
  }

  void Closed(int outstanding, int seconds) {
    StartReporter(static_cast<size_t>(seconds));
    closed_until_ = t0_ + std::chrono::seconds(seconds);
    for (int i = 0; i < outstanding; ++i) Issue(nullptr);
    std::this_thread::sleep_until(closed_until_);
    Drain();
  }

  void Write(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::fprintf(f, "t0 %lld\n", static_cast<long long>(t0_unix_ms_));
    std::lock_guard<std::mutex> lock(mu_);
    for (const Record& r : records_) {
      std::fprintf(f, "%.3f %s %d %lld\n", static_cast<double>(r.start_us) / 1000.0,
                   kOutcomeNames[r.outcome], r.code, static_cast<long long>(r.latency_us));
    }
    std::fclose(f);
  }

 private:
  struct Call {
    grpc::ClientContext ctx;
    action::Request req;
    action::Response resp;
    Clock::time_point start;
  };

  // Starts a call; `done`, the call whose answer starts this one, goes
  // first (a ClientContext serves one call only).
  void Issue(Call* done) {
    delete done;
    Call* call = new Call;
    call->start = Clock::now();
    call->ctx.set_deadline(std::chrono::system_clock::now() + deadline_);
    in_flight_.fetch_add(1);
    const size_t ch = next_channel_.fetch_add(1) % stubs_.size();
    stubs_[ch]->UnaryCall(&call->ctx, kMethod, grpc::StubOptions(), &call->req, &call->resp,
                          [this, call](grpc::Status st) { Done(call, st); });
  }

  void Done(Call* call, const grpc::Status& st) {
    auto now = Clock::now();
    Record r;
    r.start_us = std::chrono::duration_cast<std::chrono::microseconds>(call->start - t0_).count();
    r.latency_us = std::chrono::duration_cast<std::chrono::microseconds>(now - call->start).count();
    r.code = st.error_code();
    if (st.ok()) {
      r.outcome = kOk;
    } else if (st.error_code() == grpc::StatusCode::UNKNOWN &&
               st.error_message() == "service overloaded") {
      r.outcome = kRefused;
    } else if (st.error_code() == grpc::StatusCode::UNKNOWN &&
               st.error_message() == "circuit breaker is open") {
      r.outcome = kBreaker;
    } else if (st.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
      r.outcome = kDeadline;
    } else {
      r.outcome = kOther;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      records_.push_back(r);
      size_t sec = static_cast<size_t>(r.start_us / 1'000'000);
      if (sec < per_second_.size()) ++per_second_[sec][r.outcome];
    }
    if (closed_until_ != Clock::time_point() && now < closed_until_) {
      in_flight_.fetch_sub(1);
      Issue(call);
      return;
    }
    delete call;
    if (in_flight_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    }
  }

  void Drain() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return in_flight_.load() == 0; });
    lock.unlock();
    if (reporter_.joinable()) reporter_.join();
  }

  // Prints each second's counts once its calls have had their deadline.
  void StartReporter(size_t seconds) {
    per_second_.resize(seconds + 1);
    reporter_ = std::thread([this, seconds] {
      for (size_t sec = 0; sec < seconds; ++sec) {
        std::this_thread::sleep_until(t0_ + std::chrono::seconds(sec + 1) + deadline_ +
                                      std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(mu_);
        const auto& counts = per_second_[sec];
        std::fprintf(
            stderr, "  %3zu s: ok %lld refused %lld breaker %lld deadline %lld other %lld\n", sec,
            static_cast<long long>(counts[kOk]), static_cast<long long>(counts[kRefused]),
            static_cast<long long>(counts[kBreaker]), static_cast<long long>(counts[kDeadline]),
            static_cast<long long>(counts[kOther]));
      }
    });
  }

  const std::chrono::milliseconds deadline_;
  std::vector<std::unique_ptr<Stub>> stubs_;
  Clock::time_point t0_;
  int64_t t0_unix_ms_ = 0;
  Clock::time_point closed_until_;
  std::atomic<int64_t> in_flight_{0};
  std::atomic<size_t> next_channel_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
  std::vector<std::array<int64_t, kOutcomes>> per_second_;
  std::thread reporter_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool open = argc == 5 && std::string(argv[1]) == "open";
  const bool closed = argc == 7 && std::string(argv[1]) == "closed";
  if (!open && !closed) {
    std::fprintf(stderr,
                 "usage: %s open <host:port> <deadline-ms> <out>  (rates on standard input)\n"
                 "       %s closed <host:port> <deadline-ms> <out> <outstanding> <seconds>\n",
                 argv[0], argv[0]);
    return 2;
  }
  Load load(argv[2], std::chrono::milliseconds(std::atoi(argv[3])));
  std::vector<double> rates;
  if (open) {
    for (double r; std::cin >> r;) rates.push_back(r);
  }
  load.WarmUp();
  if (open) {
    load.Open(rates);
  } else {
    load.Closed(std::atoi(argv[5]), std::atoi(argv[6]));
  }
  load.Write(argv[4]);
  return 0;
}
