// Load client of the fleet and cluster benchmarks: finds the instances registered under a key
// in etcd (EtcdTargets) and runs AddActionLog calls at a steady rate through the client library,
// each with an id and an IP of its own (IpOf). Writes one line per call: its number, id, start
// and end (Unix ms), status code, the attempts (address@Unix ms, '|'-separated), the address
// that answered and the call's time in microseconds. Beside it, <out.csv>.targets: every change
// of the live addresses (Unix ms, then the addresses '|'-separated), looked at every millisecond.
// With <reads/s>, GetActionLogByIp calls run beside them at that rate, each for the IP of the add
// scheduled a quarter second before it, into <out.csv>.reads: number, IP, start, end, status
// code, rows answered, microseconds.
// Usage: fleet_load <etcd hosts> <key> <calls/s> <seconds> <out.csv> <id prefix> [<reads/s>]
#include <grpcpp/support/status.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/proto/action.pb.h"
#include "cmd/actionctl/client/client.h"
#include "cmd/actionctl/client/etcd_targets.h"

namespace {

using SysClock = std::chrono::system_clock;

long long UnixMs(SysClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

long long Micros(SysClock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

thread_local std::string attempts;  // of the call running on this thread

// The IP of add number i: one of its own for the first 2^24 adds.
std::string IpOf(long i) {
  return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

// One call within 5 s, timed; the attempts it made are in `attempts`.
struct Timed {
  grpc::Status status;
  SysClock::time_point begun, ended;
};
Timed TimedCall(actionclient::Client& client, const std::string& method,
                const google::protobuf::Message& req, google::protobuf::Message* resp) {
  actionclient::CallOptions call;
  call.timeout = std::chrono::seconds(5);
  attempts.clear();
  Timed t;
  t.begun = SysClock::now();
  t.status = client.Call(method, req, resp, call);
  t.ended = SysClock::now();
  return t;
}

// Runs calls number 0 .. total-1 at `rate` per second from `start` on 32
// threads, enough that a slow answer never delays the next call's start.
template <typename Call>
void RunAtRate(double rate, long total, SysClock::time_point start, const Call& call) {
  const auto interval = std::chrono::duration<double>(1.0 / rate);
  std::atomic<long> next{0};
  auto worker = [&] {
    for (long i = next++; i < total; i = next++) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<SysClock::duration>(
                                                interval * static_cast<double>(i)));
      call(i);
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 32; ++i) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: %s <etcd hosts> <key> <calls/s> <seconds> <out.csv> <id prefix> "
                 "[<reads/s>]\n",
                 argv[0]);
    return 2;
  }
  actionclient::EtcdTargets::Options options;
  options.endpoints = {argv[1]};
  options.prefix = actionclient::EtcdTargets::PrefixOf(argv[2]);
  const double rate = std::atof(argv[3]);
  const double seconds = std::atof(argv[4]);
  const std::string id_prefix = argv[6];
  const double read_rate = argc == 8 ? std::atof(argv[7]) : 0;
  FILE* out = std::fopen(argv[5], "w");
  FILE* reads_out =
      read_rate > 0 ? std::fopen((std::string(argv[5]) + ".reads").c_str(), "w") : nullptr;
  if (out == nullptr || rate <= 0 || seconds <= 0 || (read_rate > 0 && reads_out == nullptr)) {
    std::fprintf(stderr, "fleet_load: bad arguments or cannot write %s\n", argv[5]);
    return 2;
  }

  auto targets = std::make_shared<actionclient::EtcdTargets>(options);
  if (common::Error err = targets->WaitFirstRead(std::chrono::seconds(10))) {
    std::fprintf(stderr, "fleet_load: %s\n", err.text().c_str());
    return 1;
  }
  actionclient::Client client(targets);
  client.set_on_attempt([](const std::string& address) {
    if (!attempts.empty()) attempts += '|';
    attempts += address + "@" + std::to_string(UnixMs(SysClock::now()));
  });

  const long total = static_cast<long>(rate * seconds);
  const auto start = SysClock::now();
  std::mutex out_mu;
  auto add = [&](long i) {
    action::AddActionLogRequest req;
    req.set_id(id_prefix + "-" + std::to_string(i));
    req.set_subjectid("fleet");
    req.set_objectid("bench");
    req.set_ip(IpOf(i));
    req.set_subjectaction("add");
    req.set_requesturl("/fleet/" + std::to_string(i));
    action::AddActionLogResponse resp;
    const auto [status, begun, ended] =
        TimedCall(client, "/action.Action/AddActionLog", req, &resp);
    const size_t bar = attempts.rfind('|');
    const std::string last = attempts.substr(bar == std::string::npos ? 0 : bar + 1);
    const std::string answered = last.substr(0, last.find('@'));
    std::lock_guard<std::mutex> lock(out_mu);
    std::fprintf(out, "%ld,%s,%lld,%lld,%d,%s,%s,%lld\n", i, req.id().c_str(), UnixMs(begun),
                 UnixMs(ended), static_cast<int>(status.error_code()), attempts.c_str(),
                 answered.c_str(), Micros(ended - begun));
    if (!status.ok()) {
      std::fprintf(stderr, "fleet_load: %s: %d %s\n", req.id().c_str(),
                   static_cast<int>(status.error_code()), status.error_message().c_str());
    }
  };
  const long lag = static_cast<long>(rate / 4);
  auto read = [&](long j) {
    action::GetActionLogByIpRequest req;
    req.set_ip(IpOf(std::max(0L, static_cast<long>(j / read_rate * rate) - lag)));
    action::GetActionLogByIpResponse resp;
    const auto [status, begun, ended] =
        TimedCall(client, "/action.Action/GetActionLogByIp", req, &resp);
    std::lock_guard<std::mutex> lock(out_mu);
    std::fprintf(reads_out, "%ld,%s,%lld,%lld,%d,%d,%lld\n", j, req.ip().c_str(), UnixMs(begun),
                 UnixMs(ended), static_cast<int>(status.error_code()), resp.total(),
                 Micros(ended - begun));
  };
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    FILE* changes = std::fopen((std::string(argv[5]) + ".targets").c_str(), "w");
    std::vector<std::string> seen{"-"};
    while (!done) {
      std::vector<std::string> now = targets->Addresses();
      if (now != seen) {
        std::string joined;
        for (const auto& a : now) joined += (joined.empty() ? "" : "|") + a;
        std::fprintf(changes, "%lld,%s\n", UnixMs(SysClock::now()), joined.c_str());
        seen = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fclose(changes);
  });
  std::thread reader;
  if (read_rate > 0) {
    reader = std::thread(
        [&] { RunAtRate(read_rate, static_cast<long>(read_rate * seconds), start, read); });
  }
  RunAtRate(rate, total, start, add);
  if (reader.joinable()) reader.join();
  done = true;
  watcher.join();
  std::fclose(out);
  if (reads_out != nullptr) std::fclose(reads_out);
  return 0;
}
