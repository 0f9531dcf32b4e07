// A small etcd v3 client over gRPC against one cluster given by its endpoints:
// reads and watches of a key prefix, leases, put, authentication and the
// member list; the registration and discovery both go through it. Calls go to
// the endpoint that answered last; an unreachable endpoint passes the turn to
// the next one. With an account, the token from Authenticate travels as the
// "token" metadata: it is fetched before the first call that needs it and
// renewed when etcd calls it invalid. Connect adds the dial limit, the version
// check and the member list read again every minute as the endpoint list.
// Thread-safe.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/err/error.h"
#include "common/sync/mutex.h"
#include "service/registration/etcd/settings.h"

namespace etcd {

struct KeyValue {
  std::string key;
  std::string value;
};

// The keys under a prefix and the revision they were read at.
struct Range {
  std::vector<KeyValue> kvs;
  int64_t revision = 0;
};

// One change of one key seen by a watch.
struct Event {
  bool deleted = false;  // else written (created or changed)
  std::string key;
  std::string value;  // "" for a delete
  int64_t mod_revision = 0;
};

using EventSink = std::function<void(const std::vector<Event>&)>;

class Client {
 public:
  static constexpr std::chrono::seconds kDialLimit{5};
  static constexpr std::chrono::minutes kMemberRefresh{1};

  // Connects within the dial limit (some endpoint ready), authenticates
  // when the settings hold an account, and refuses an outdated cluster.
  static common::Result<std::shared_ptr<Client>> Connect(Settings settings);

  // A client that connects at its first call, without the checks of Connect.
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A lease with this time-to-live (seconds); its identifier.
  common::Result<int64_t> Grant(int64_t ttl_seconds);
  common::Error Put(const std::string& key, const std::string& value, int64_t lease);
  common::Error Revoke(int64_t lease);
  // Renews the lease once: its remaining time-to-live in seconds, 0 or less
  // when the lease no longer exists.
  common::Result<int64_t> KeepAliveOnce(int64_t lease);
  // The client addresses of the cluster's members ("host:port").
  common::Result<std::vector<std::string>> MemberEndpoints();

  // Every key that starts with `prefix`, now.
  common::Result<Range> RangePrefix(const std::string& prefix);
  // Hands each batch of changes under `prefix` from `revision` on to `sink`
  // (on the calling thread) until the watch ends: why it did. A stream broken
  // on an unreachable endpoint goes on at the next endpoint from the revision
  // after the last change seen; a revision etcd has compacted away, a watch
  // etcd cancels and Close end it.
  common::Error WatchPrefix(const std::string& prefix, int64_t revision, const EventSink& sink);

  // Fetches a token for the account of the settings.
  common::Error Authenticate();
  // Ends the calls in flight, a watch among them, and refuses later calls.
  void Close();

  std::vector<std::string> endpoints() const;

 private:
  using Call =
      std::function<grpc::Status(const std::shared_ptr<grpc::Channel>&, grpc::ClientContext&)>;

  common::Error Dial();
  // Refuses a cluster older than 3.2.
  common::Error CheckVersion();
  // Runs `call` with the token, within the call limit unless `stream`; moves
  // to the next endpoint when this one is unreachable, authenticates when
  // there is no token yet and once more on an invalid one.
  common::Error Run(const Call& call, bool stream = false);
  // Runs `call` once on `channel` in a context that Close cancels.
  grpc::Status Invoke(const Call& call, const std::shared_ptr<grpc::Channel>& channel,
                      const std::string& token, bool stream);
  std::shared_ptr<grpc::Channel> Current(std::string* token) ABSL_LOCKS_EXCLUDED(mu_);
  void Rotate(const std::shared_ptr<grpc::Channel>& failed) ABSL_LOCKS_EXCLUDED(mu_);
  void SetEndpoints(const std::vector<std::string>& endpoints) ABSL_LOCKS_EXCLUDED(mu_);
  void RefreshMembers() ABSL_LOCKS_EXCLUDED(stop_mu_);

  const Settings settings_;
  mutable common::Mutex mu_;
  std::vector<std::string> endpoints_ ABSL_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<grpc::Channel>> channels_ ABSL_GUARDED_BY(mu_);
  size_t current_ ABSL_GUARDED_BY(mu_) = 0;
  std::string token_ ABSL_GUARDED_BY(mu_);
  std::set<grpc::ClientContext*> calls_ ABSL_GUARDED_BY(mu_);  // in flight, for Close
  bool closed_ ABSL_GUARDED_BY(mu_) = false;

  common::Mutex stop_mu_;
  common::CondVar stop_cv_;
  bool stopping_ ABSL_GUARDED_BY(stop_mu_) = false;
  std::thread refresher_;
};

// The process-wide connection for this set of hosts (identified by the hosts
// sorted and joined with ","), created at first use with what was recorded for
// them by SetAccount and SetTls.
common::Result<std::shared_ptr<Client>> GetClient(const std::vector<std::string>& hosts);
void SetAccount(const std::vector<std::string>& hosts, const std::string& user,
                const std::string& pass);
void SetTls(const std::vector<std::string>& hosts, TlsMaterial tls);

}  // namespace etcd
