// Load client of the fleet benchmark: finds the instances registered under a
// key in etcd (EtcdTargets) and runs AddActionLog calls at a steady rate
// through the client library, each with an id of its own. Writes one line per
// call: its number, id, start and end (Unix ms), status code, the attempts
// (address@Unix ms, '|'-separated) and the address that answered. Beside it,
// <out.csv>.targets: every change of the live addresses (Unix ms, then the
// addresses '|'-separated), looked at every millisecond.
// Usage: fleet_load <etcd hosts> <key> <calls/s> <seconds> <out.csv> <id prefix>
#include <grpcpp/support/status.h>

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

thread_local std::string attempts;  // of the call running on this thread

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <etcd hosts> <key> <calls/s> <seconds> <out.csv> <id prefix>\n",
                 argv[0]);
    return 2;
  }
  actionclient::EtcdTargets::Options options;
  options.endpoints = {argv[1]};
  options.prefix = actionclient::EtcdTargets::PrefixOf(argv[2]);
  const double rate = std::atof(argv[3]);
  const double seconds = std::atof(argv[4]);
  const std::string id_prefix = argv[6];
  FILE* out = std::fopen(argv[5], "w");
  if (out == nullptr || rate <= 0 || seconds <= 0) {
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
  const auto interval = std::chrono::duration<double>(1.0 / rate);
  std::atomic<long> next{0};
  std::mutex out_mu;
  auto worker = [&] {
    for (long i = next++; i < total; i = next++) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<SysClock::duration>(
                                                interval * static_cast<double>(i)));
      action::AddActionLogRequest req;
      req.set_id(id_prefix + "-" + std::to_string(i));
      req.set_subjectid("fleet");
      req.set_objectid("bench");
      req.set_ip("192.0.2.1");
      req.set_subjectaction("add");
      req.set_requesturl("/fleet/" + std::to_string(i));
      action::AddActionLogResponse resp;
      actionclient::CallOptions call;
      call.timeout = std::chrono::seconds(5);
      attempts.clear();
      const auto begun = SysClock::now();
      grpc::Status status = client.Call("/action.Action/AddActionLog", req, &resp, call);
      const auto ended = SysClock::now();
      const size_t bar = attempts.rfind('|');
      const std::string last = attempts.substr(bar == std::string::npos ? 0 : bar + 1);
      const std::string answered = last.substr(0, last.find('@'));
      std::lock_guard<std::mutex> lock(out_mu);
      std::fprintf(out, "%ld,%s,%lld,%lld,%d,%s,%s\n", i, req.id().c_str(), UnixMs(begun),
                   UnixMs(ended), static_cast<int>(status.error_code()), attempts.c_str(),
                   answered.c_str());
      if (!status.ok()) {
        std::fprintf(stderr, "fleet_load: %s: %d %s\n", req.id().c_str(),
                     static_cast<int>(status.error_code()), status.error_message().c_str());
      }
    }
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
  // Enough callers that a slow answer never delays the next call's start.
  std::vector<std::thread> workers;
  for (int i = 0; i < 32; ++i) workers.emplace_back(worker);
  for (auto& t : workers) t.join();
  done = true;
  watcher.join();
  std::fclose(out);
  return 0;
}
