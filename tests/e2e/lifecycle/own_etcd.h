// An etcd of the test's own on free loopback ports, for settings the shared
// one must not get (authentication, TLS). Stopped when the object goes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service/envelope/testing/raw_client.h"
#include "tests/support/process.h"

namespace lifecycletest {

class OwnEtcd {
 public:
  // `scheme` is "http" or "https"; `extra` are further etcd flags.
  explicit OwnEtcd(const std::string& scheme = "http", const std::vector<std::string>& extra = {}) {
    std::string f = testsupport::WriteTempFile("placeholder", "");
    std::string dir = f.substr(0, f.rfind('/'));
    port_ = testsupport::FreePort();
    int peer = testsupport::FreePort();
    std::string client = scheme + "://127.0.0.1:" + std::to_string(port_);
    std::string peer_url = "http://127.0.0.1:" + std::to_string(peer);
    argv_ = {"/usr/bin/etcd",
             "--name=own",
             "--data-dir=" + dir + "/data",
             "--listen-client-urls=" + client,
             "--advertise-client-urls=" + client,
             "--listen-peer-urls=" + peer_url,
             "--initial-advertise-peer-urls=" + peer_url,
             "--initial-cluster=own=" + peer_url};
    argv_.insert(argv_.end(), extra.begin(), extra.end());
    Start();
  }
  // Kills the server (its data stays for Start).
  void Kill() {
    process_.reset();
    ready_ = false;
  }
  void Start() {
    process_ = std::make_unique<testsupport::Process>(argv_);
    ready_ = envelope::testing::WaitForPort(port_, std::chrono::seconds(20));
  }
  bool ready() const { return ready_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return process_->Stderr(); }

 private:
  std::vector<std::string> argv_;
  int port_ = 0;
  bool ready_ = false;
  std::unique_ptr<testsupport::Process> process_;
};

}  // namespace lifecycletest
