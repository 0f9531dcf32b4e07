/*
 * Keeps a list of service addresses in step with etcd from one background thread, while callers
 * take copies of it. The constructor settles whether etcd may be called at all, then starts the
 * thread on Run, which repeats Follow until the destructor stops it. Follow reads the prefix and
 * watches it, handing its record map to Publish after the read and after each batch of events. The
 * mutex guards what both sides share, and the etcd calls are made without holding it.
 */
#include "cmd/actionctl/client/etcd_targets.h"

#include <set>

namespace actionclient {
namespace {

constexpr std::chrono::milliseconds kRetryPause{200};

// Why `endpoint` cannot be reached with this TLS setting: an https:// one
// needs the material, an http:// one must not get it.
common::Error CheckScheme(const std::string& endpoint, bool tls) {
  if (endpoint.starts_with("https://") && !tls) {
    return common::Error::New("etcd: " + endpoint + " needs TLS material");
  }
  if (endpoint.starts_with("http://") && tls) {
    return common::Error::New("etcd: " + endpoint + " is not reached over TLS");
  }
  // A bare host:port passes with either setting.
  return {};
}

common::Error Wrapped(const std::string& what, const common::Error& err) {
  return common::Error::Wrap("etcd " + what + ": " + err.text(), err);
}

}  // namespace

EtcdTargets::EtcdTargets(Options options) : options_(std::move(options)) {
  for (const std::string& endpoint : options_.endpoints) {
    // Not one endpoint is called: the reason is the first read's failure.
    last_error_ = CheckScheme(endpoint, options_.tls.has_value());
    if (last_error_) break;
  }
  if (!last_error_) {
    etcd::Settings settings;
    settings.endpoints = options_.endpoints;
    settings.user = options_.user;
    settings.pass = options_.pass;
    if (options_.tls) {
      settings.use_tls = true;
      settings.tls = *options_.tls;
      settings.tls.insecure_skip_verify = false;
    }
    client_ = std::make_unique<etcd::Client>(std::move(settings));
  }
  // Started last, since Run uses the client and the error set above; until then no other thread
  // can touch last_error_, so it is written without the mutex.
  runner_ = std::thread([this] { Run(); });
}

EtcdTargets::~EtcdTargets() {
  {
    common::MutexLock lock(&mu_);
    // Set before Close, so that a Follow ended by it finds the flag and Run returns instead of
    // retrying.
    stopping_ = true;
  }
  if (client_) client_->Close();
  changed_.SignalAll();
  runner_.join();
}

std::vector<std::string> EtcdTargets::Addresses() const {
  common::MutexLock lock(&mu_);
  return addresses_;
}

common::Error EtcdTargets::WaitFirstRead(std::chrono::milliseconds limit) const {
  common::MutexLock lock(&mu_);
  const auto until = std::chrono::steady_clock::now() + limit;
  // The deadline is fixed beforehand, so an early wake-up does not lengthen the wait.
  while (!first_read_ && changed_.WaitUntil(&mu_, until)) {
  }
  if (first_read_) return {};
  std::string hosts;
  for (const std::string& e : options_.endpoints) hosts += (hosts.empty() ? "" : ",") + e;
  return common::Error::Status(
      grpc::StatusCode::UNAVAILABLE,
      "etcd: cannot read " + options_.prefix + " from " + hosts + ": " +
          (last_error_ ? last_error_.text() : "no answer within the time limit"));
}

void EtcdTargets::Publish(const std::map<std::string, std::string>& records) {
  std::set<std::string> distinct;
  for (const auto& [key, address] : records) {
    // Two keys holding h:1 and one holding an empty value publish just h:1.
    if (!address.empty()) distinct.insert(address);
  }
  {
    common::MutexLock lock(&mu_);
    addresses_.assign(distinct.begin(), distinct.end());
    // Set even when no record was found: an empty prefix is a complete read too.
    first_read_ = true;
  }
  changed_.SignalAll();
}

void EtcdTargets::Run() {
  if (!client_) return;
  if (options_.endpoints.empty()) {
    common::MutexLock lock(&mu_);
    last_error_ = common::Error::New("etcd: no endpoints");
    return;
  }
  for (;;) {
    common::Error err = Follow();
    // Taken after Follow has returned and given up during the wait below, so neither etcd nor the
    // pause holds up readers.
    common::MutexLock lock(&mu_);
    if (stopping_) return;
    last_error_ = err;
    const auto until = std::chrono::steady_clock::now() + kRetryPause;
    while (!stopping_ && changed_.WaitUntil(&mu_, until)) {
    }
    if (stopping_) return;
  }
}

common::Error EtcdTargets::Follow() {
  // Everything under the prefix now, and the revision it was read at.
  common::Result<etcd::Range> now = client_->RangePrefix(options_.prefix);
  if (!now.ok()) return Wrapped("range", now.error());
  // Belongs to one round: after a broken watch the next Follow builds it anew, so a delete missed
  // in between leaves no stale address.
  std::map<std::string, std::string> records;
  for (const etcd::KeyValue& kv : now->kvs) records[kv.key] = kv.value;
  Publish(records);

  // Every change after that revision, until the watch breaks.
  common::Error broken = client_->WatchPrefix(options_.prefix, now->revision + 1,
                                              [&](const std::vector<etcd::Event>& events) {
                                                // After a read at revision 41 the watch starts at
                                                // 42, so a change made between the two calls still
                                                // arrives here.
                                                for (const etcd::Event& event : events) {
                                                  if (event.deleted) {
                                                    records.erase(event.key);
                                                  } else {
                                                    records[event.key] = event.value;
                                                  }
                                                }
                                                Publish(records);
                                              });
  return Wrapped("watch", broken);
}

}  // namespace actionclient
