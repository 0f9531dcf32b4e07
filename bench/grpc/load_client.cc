// Load client: keeps N Ping calls outstanding over M channels until a fixed
// number of calls has completed; prints calls/s, p50 and p99 latency. With a
// traceparent, every call carries it as metadata.
// Usage: grpc_load <host:port> <outstanding> <channels> <calls> [traceparent]
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/proto/action.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

class Load {
 public:
  Load(const std::string& target, int outstanding, int channels, long calls,
       std::string traceparent)
      : calls_(calls),
        traceparent_(std::move(traceparent)),
        latencies_(static_cast<size_t>(calls)),
        slots_(outstanding) {
    for (int i = 0; i < channels; ++i) {
      grpc::ChannelArguments args;
      args.SetInt("bench.channel", i);  // a connection of its own per channel
      stubs_.push_back(action::Action::NewStub(
          grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args)));
    }
  }

  // Runs the calls; returns the wall time.
  Clock::duration Run() {
    // One warm-up call per channel, so connections are up before timing.
    for (auto& stub : stubs_) {
      grpc::ClientContext ctx;
      action::Response out;
      stub->Ping(&ctx, action::Request(), &out);
    }
    auto start = Clock::now();
    active_ = static_cast<int>(slots_.size());
    for (size_t i = 0; i < slots_.size(); ++i) Issue(i);
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return active_ == 0; });
    return Clock::now() - start;
  }

  long errors() const { return errors_; }
  long completed() const { return done_; }
  std::vector<Clock::duration>& latencies() { return latencies_; }

 private:
  struct Slot {
    std::unique_ptr<grpc::ClientContext> ctx;
    action::Request req;
    action::Response resp;
    Clock::time_point start;
  };

  void Issue(size_t i) {
    if (issued_.fetch_add(1) >= calls_) {
      std::lock_guard<std::mutex> lock(mu_);
      if (--active_ == 0) cv_.notify_all();
      return;
    }
    Slot& s = slots_[i];
    s.ctx = std::make_unique<grpc::ClientContext>();
    if (!traceparent_.empty()) s.ctx->AddMetadata("traceparent", traceparent_);
    s.start = Clock::now();
    stubs_[i % stubs_.size()]->async()->Ping(s.ctx.get(), &s.req, &s.resp,
                                             [this, i](grpc::Status st) { Done(i, st); });
  }

  void Done(size_t i, const grpc::Status& st) {
    Clock::duration took = Clock::now() - slots_[i].start;
    if (!st.ok()) ++errors_;
    long n = done_.fetch_add(1);
    if (n < calls_) latencies_[static_cast<size_t>(n)] = took;
    Issue(i);
  }

  const long calls_;
  const std::string traceparent_;
  std::vector<std::unique_ptr<action::Action::Stub>> stubs_;
  std::vector<Clock::duration> latencies_;
  std::vector<Slot> slots_;
  std::atomic<long> issued_{0}, done_{0}, errors_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <host:port> <outstanding> <channels> <calls> [traceparent]\n",
                 argv[0]);
    return 2;
  }
  Load load(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atol(argv[4]),
            argc == 6 ? argv[5] : "");
  Clock::duration wall = load.Run();
  auto& lat = load.latencies();
  std::sort(lat.begin(), lat.end());
  auto at = [&](double q) { return Micros(lat[static_cast<size_t>(q * (lat.size() - 1))]); };
  double seconds = std::chrono::duration<double>(wall).count();
  std::printf("calls/s=%.0f p50_us=%.1f p99_us=%.1f errors=%ld\n", load.completed() / seconds,
              at(0.50), at(0.99), load.errors());
  return load.errors() == 0 ? 0 : 1;
}
