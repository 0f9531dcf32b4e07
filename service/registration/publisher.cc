/*
 * Writes one key to etcd under a lease and keeps a background thread renewing it until withdrawal.
 * Publish makes the first registration on the caller's thread and then starts Keep, which cycles
 * through renewing, revoking and registering anew. State shared between threads is guarded by mu_,
 * and the calls to etcd are made with mu_ released, so a slow etcd does not block the getters.
 * Withdraw sets a flag that wakes the keeper from its timed waits, then waits for finished_.
 * Register builds a Publisher from the configuration and ties its withdrawal to the wrap-up hooks.
 */
#include "service/registration/publisher.h"

#include "common/sync/mutex.h"
#include "service/logging/logging.h"
#include "service/registration/address.h"
#include "service/registration/hooks.h"

namespace registration {

namespace {
using namespace std::chrono_literals;
constexpr auto kRetryEvery = 1s;
}  // namespace

Publisher::Publisher(std::vector<std::string> hosts, std::string key, int64_t id, std::string value)
    : hosts_(std::move(hosts)), key_prefix_(std::move(key)), id_(id), value_(std::move(value)) {}

Publisher::~Publisher() {
  Withdraw();
  // Withdraw returns with the thread still joinable, and destroying a joinable std::thread calls
  // std::terminate.
  if (keeper_.joinable()) keeper_.join();
}

std::string Publisher::key() const {
  common::MutexLock lock(&mu_);
  return key_;
}

int64_t Publisher::lease() const {
  common::MutexLock lock(&mu_);
  return lease_;
}

common::Error Publisher::Publish() {
  if (common::Error err = DoRegister()) return err;
  common::MutexLock lock(&mu_);
  renewed_ = std::chrono::steady_clock::now();
  // Under the lock: a Withdraw on another thread looks at keeper_.
  keeper_ = std::thread([this] { Keep(); });
  return {};
}

common::Error Publisher::DoRegister() {
  common::Result<std::shared_ptr<etcd::Client>> client = etcd::GetClient(hosts_);
  if (!client.ok()) return client.error();
  common::Result<int64_t> lease = client.value()->Grant(kLeaseTtlSeconds);
  if (!lease.ok()) return lease.error();
  // An id of 7 gives "prefix/7" on every registration; an id of 0 or below gives a key that
  // changes with each new lease.
  std::string key = key_prefix_ + "/" + std::to_string(id_ > 0 ? id_ : *lease);
  if (common::Error err = client.value()->Put(key, value_, *lease)) {
    (void)client.value()->Revoke(*lease);  // the lease ends by itself within its time-to-live
    return err;
  }
  // Stored only after grant and put have both succeeded, so a failed attempt leaves lease_ and
  // key_ naming the previous registration.
  common::MutexLock lock(&mu_);
  client_ = *client;
  lease_ = *lease;
  key_ = key;
  ttl_ = kLeaseTtlSeconds;
  renewed_ = std::chrono::steady_clock::now();
  return {};
}

bool Publisher::WaitWithdraw(std::chrono::nanoseconds d) {
  common::MutexLock lock(&mu_);
  const auto until = std::chrono::steady_clock::now() + d;
  while (!withdraw_ && cv_.WaitUntil(&mu_, until)) {
  }
  return withdraw_;
}

common::Error Publisher::KeepAliveStart() {
  std::shared_ptr<etcd::Client> client;
  int64_t lease;
  {
    common::MutexLock lock(&mu_);
    client = client_;
    lease = lease_;
  }
  common::Result<int64_t> ttl = client->KeepAliveOnce(lease);
  if (!ttl.ok()) return ttl.error();
  if (*ttl <= 0) return common::Error::New("etcdserver: requested lease not found");
  common::MutexLock lock(&mu_);
  ttl_ = *ttl;
  renewed_ = std::chrono::steady_clock::now();
  return {};
}

bool Publisher::KeepAlive() {
  for (;;) {
    std::shared_ptr<etcd::Client> client;
    int64_t lease;
    std::chrono::nanoseconds wait;
    std::chrono::steady_clock::time_point expires;
    {
      common::MutexLock lock(&mu_);
      client = client_;
      lease = lease_;
      // Renew at a third of the time-to-live after the last renewal.
      wait = renewed_ + std::chrono::seconds(ttl_) / 3 - std::chrono::steady_clock::now();
      expires = renewed_ + std::chrono::seconds(ttl_);
    }
    // With a time-to-live of 10 the integer division gives 3 s after the last renewal. After a
    // failed attempt renewed_ is unchanged, so the wait turns negative and is raised to zero; the
    // pause at the end of the loop then sets the pace.
    if (WaitWithdraw(std::max(wait, std::chrono::nanoseconds(0)))) return true;
    common::Result<int64_t> ttl = client->KeepAliveOnce(lease);
    if (ttl.ok() && *ttl <= 0) return false;  // expired or revoked elsewhere
    if (ttl.ok()) {
      common::MutexLock lock(&mu_);
      ttl_ = *ttl;
      renewed_ = std::chrono::steady_clock::now();
      continue;
    }
    // etcd did not answer: try again shortly, until the lease must have expired.
    if (std::chrono::steady_clock::now() >= expires) return false;
    if (WaitWithdraw(kRetryEvery)) return true;
  }
}

bool Publisher::RevokeCurrent() {
  std::shared_ptr<etcd::Client> client;
  int64_t lease;
  {
    common::MutexLock lock(&mu_);
    client = client_;
    lease = lease_;
  }
  if (common::Error err = client->Revoke(lease)) {
    logging::Errorf("etcd publisher revoke: {}", err.text());
    return false;
  }
  return true;
}

void Publisher::RevokeAbandoned(std::vector<int64_t>* leases) {
  std::shared_ptr<etcd::Client> client;
  {
    common::MutexLock lock(&mu_);
    client = client_;
  }
  // A lease that has run out meanwhile is no longer there to revoke: no report.
  for (int64_t lease : *leases) (void)client->Revoke(lease);
  leases->clear();
}

void Publisher::Keep() {
  // Leases given up while etcd was out of reach: etcd may still hold them
  // (a restarted etcd grants every lease a fresh time-to-live), each with a
  // record of its own beside the new one.
  std::vector<int64_t> abandoned;
  for (;;) {
    bool withdrawn = KeepAlive();
    if (!RevokeCurrent()) {
      // Only the keeper replaces lease_ once it runs, so lease() still names the lease whose
      // revocation just failed.
      abandoned.push_back(lease());
    } else if (withdrawn) {
      RevokeAbandoned(&abandoned);
    }
    if (withdrawn) break;
    bool registered = false;
    while (!registered && !WaitWithdraw(kRetryEvery)) {
      if (common::Error err = DoRegister()) {
        logging::Errorf("etcd publisher doRegister: {}", err.text());
      } else if (common::Error err = KeepAliveStart()) {
        logging::Errorf("etcd publisher keepAliveAsync: {}", err.text());
        abandoned.push_back(lease());
      } else {
        registered = true;
      }
    }
    if (!registered) break;
    // Comes after the new record is in place: with a fixed id the put has moved the key to the new
    // lease, so ending an old one no longer deletes it.
    RevokeAbandoned(&abandoned);
  }
  common::MutexLock lock(&mu_);
  finished_ = true;
  cv_.SignalAll();
}

void Publisher::Withdraw() {
  common::MutexLock lock(&mu_);
  withdraw_ = true;
  cv_.SignalAll();
  // Without a keeper nobody would set finished_ and the wait below would not end; after the keeper
  // has ended, finished_ stays true and a repeated call passes straight through.
  if (!keeper_.joinable()) return;
  while (!finished_) cv_.Wait(&mu_);
}

common::Error Register(const EtcdConf& conf, const std::string& listen_on) {
  std::string value = RegisteredAddress(listen_on);
  if (!conf.User.empty() && !conf.Pass.empty()) etcd::SetAccount(conf.Hosts, conf.User, conf.Pass);
  if (!conf.CertFile.empty() && !conf.CertKeyFile.empty() && !conf.CACertFile.empty()) {
    common::Result<etcd::TlsMaterial> tls = etcd::LoadTlsFiles(
        conf.CertFile, conf.CertKeyFile, conf.CACertFile, conf.InsecureSkipVerify);
    if (!tls.ok()) logging::SevereExit(tls.error());
    etcd::SetTls(conf.Hosts, std::move(*tls));
  }
  auto publisher = std::make_unique<Publisher>(conf.Hosts, conf.Key, conf.ID, value);
  // The first registration is not retried: an error goes to the caller, and the Publisher is
  // destroyed with no keeper to wait for.
  if (common::Error err = publisher->Publish()) return err;
  // Stays valid for the hook, because moving the unique_ptr into the list leaves the object at its
  // address.
  Publisher* p = publisher.get();
  lifecycle::AddWrapUpHook([p] { p->Withdraw(); });
  // Kept for the life of the process: the keeper may still run while main returns.
  static common::Mutex mu;
  static auto* kept = new std::vector<std::unique_ptr<Publisher>>;
  common::MutexLock lock(&mu);
  kept->push_back(std::move(publisher));
  return {};
}

}  // namespace registration
