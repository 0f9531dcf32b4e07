// The registration record in etcd: Key/ID (or Key/<lease> when ID is 0) with
// the registered address as value, under a 10-second lease kept alive by one
// background thread. When the keep-alive ends the lease is revoked and the
// record written again every second until it succeeds; a lease whose
// revocation failed (etcd out of reach) is revoked once a new record is in
// place, so that no second record outlives the outage. Withdrawal revokes the
// lease and ends the thread. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/registration/etcd/client.h"
#include "service/registration/etcd_conf.h"

namespace registration {

class Publisher {
 public:
  static constexpr int64_t kLeaseTtlSeconds = 10;

  Publisher(std::vector<std::string> hosts, std::string key, int64_t id, std::string value);
  ~Publisher();  // withdraws
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Writes the record under a new lease and starts keeping it alive.
  common::Error Publish();
  // Revokes the lease (the record goes at once) and ends the keeper; waits
  // until it has. Later calls return at once.
  void Withdraw();

  // The key of the current record ("" before Publish).
  std::string key() const;
  int64_t lease() const;

 private:
  common::Error DoRegister();
  // The first renewal of the current lease: fails when etcd does not renew it.
  common::Error KeepAliveStart();
  // Renews until the lease ends or withdrawal; true when withdrawn.
  bool KeepAlive();
  void Keep();
  // Revokes the current lease; false (reported) when etcd did not confirm it.
  bool RevokeCurrent();
  // Revokes each of `leases`, without a report, and empties the list.
  void RevokeAbandoned(std::vector<int64_t>* leases);
  bool WaitWithdraw(std::chrono::nanoseconds d);  // true when withdrawal requested

  const std::vector<std::string> hosts_;
  const std::string key_prefix_;
  const int64_t id_;
  const std::string value_;

  mutable common::Mutex mu_;
  common::CondVar cv_;
  std::shared_ptr<etcd::Client> client_ ABSL_GUARDED_BY(mu_);
  int64_t lease_ ABSL_GUARDED_BY(mu_) = 0;
  std::string key_ ABSL_GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point renewed_ ABSL_GUARDED_BY(mu_);
  int64_t ttl_ ABSL_GUARDED_BY(mu_) = kLeaseTtlSeconds;
  bool withdraw_ ABSL_GUARDED_BY(mu_) = false;
  bool finished_ ABSL_GUARDED_BY(mu_) = false;
  std::thread keeper_ ABSL_GUARDED_BY(mu_);
};

// Register of the server's start: the registered address, the account and TLS
// files for these hosts (unreadable TLS files take the fatal stop), the record
// under a new lease, the withdrawal among the wrap-up hooks and the keeper.
common::Error Register(const EtcdConf& conf, const std::string& listen_on);

}  // namespace registration
