// Targets that follow the registration records of the service in etcd: every
// key under a prefix holds the address (host:port) of one live instance. A
// background task reads the whole prefix, then watches it from the next
// revision, both through the etcd client of the registration: a put adds or
// changes an address, a delete (also the one etcd makes when a record's lease
// runs out) drops it at once. A broken watch is followed, after a short pause,
// by a fresh read of the prefix. While etcd cannot be reached the last
// addresses read stay in use. Endpoints are host:port, http://host:port or https://host:port; with
// TLS material every endpoint is reached over TLS (an http:// one is refused),
// and without it an https:// endpoint is refused: nothing, the password least
// of all, goes in clear text to an endpoint named https://. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/actionctl/client/targets.h"
#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/registration/etcd/client.h"
#include "service/registration/etcd/settings.h"

namespace actionclient {

class EtcdTargets final : public Targets {
 public:
  struct Options {
    std::vector<std::string> endpoints;  // etcd hosts, host:port
    std::string prefix;                  // every key starting with it is a record
    std::string user;                    // etcd account, used when both are set
    std::string pass;
    // The client certificate, its key and the trusted roots (PEM), when etcd
    // is reached over TLS; insecure_skip_verify is not honoured.
    std::optional<etcd::TlsMaterial> tls;
  };

  // The prefix of the records of instances registered under `key`: key + "/".
  static std::string PrefixOf(const std::string& key) { return key + "/"; }

  explicit EtcdTargets(Options options);
  ~EtcdTargets() override;
  EtcdTargets(const EtcdTargets&) = delete;
  EtcdTargets& operator=(const EtcdTargets&) = delete;

  // The distinct addresses of the records now, sorted.
  std::vector<std::string> Addresses() const override;

  // Waits up to `limit` for the first complete read of the prefix; the last
  // failure to read it when there was none yet.
  common::Error WaitFirstRead(std::chrono::milliseconds limit) const;

 private:
  void Run();
  // Reads the prefix and follows it until the watch breaks; why it broke.
  common::Error Follow();
  void Publish(const std::map<std::string, std::string>& records);

  const Options options_;
  std::unique_ptr<etcd::Client> client_;  // none when an endpoint is refused

  mutable common::Mutex mu_;
  mutable common::CondVar changed_;
  std::vector<std::string> addresses_ ABSL_GUARDED_BY(mu_);
  bool first_read_ ABSL_GUARDED_BY(mu_) = false;
  common::Error last_error_ ABSL_GUARDED_BY(mu_);
  bool stopping_ ABSL_GUARDED_BY(mu_) = false;

  std::thread runner_;
};

}  // namespace actionclient
