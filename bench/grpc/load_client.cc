// Load client: keeps N Ping calls outstanding over M channels until a fixed
// number of calls has completed; prints calls/s, p50 and p99 latency. With a
// traceparent, every call carries it as metadata.
// Usage: grpc_load <host:port> <outstanding> <channels> <calls> [traceparent]
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/grpc/closed_loop.h"

namespace {

using benchgrpc::Clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <host:port> <outstanding> <channels> <calls> [traceparent]\n",
                 argv[0]);
    return 2;
  }
  const long calls = std::atol(argv[4]);
  auto stubs = benchgrpc::Stubs(argv[1], std::atoi(argv[3]));
  // One warm-up call per channel, so connections are up before timing.
  for (auto& stub : stubs) {
    grpc::ClientContext ctx;
    action::Response out;
    (void)stub->Ping(&ctx, action::Request(), &out);
  }
  benchgrpc::ClosedLoop<action::Request, action::Response> load(
      stubs, std::atoi(argv[2]),
      [](action::Action::Stub& stub, grpc::ClientContext* ctx, const action::Request* req,
         action::Response* resp,
         auto done) { stub.async()->Ping(ctx, req, resp, std::move(done)); },
      [](long, action::Request*) {}, argc == 6 ? argv[5] : "");
  Clock::duration wall = load.Run([calls](long n) { return n < calls; });
  std::vector<Clock::duration> lat = load.Latencies();
  std::sort(lat.begin(), lat.end());
  auto at = [&](double q) { return Micros(lat[static_cast<size_t>(q * (lat.size() - 1))]); };
  long errors = 0;
  for (const auto& [what, n] : load.Failures()) errors += n;
  double seconds = std::chrono::duration<double>(wall).count();
  std::printf("calls/s=%.0f p50_us=%.1f p99_us=%.1f errors=%ld\n",
              static_cast<double>(lat.size()) / seconds, at(0.50), at(0.99), errors);
  return errors == 0 ? 0 : 1;
}
