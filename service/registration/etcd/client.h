// A small etcd v3 client over gRPC: leases, put, authentication and the
// member list, against one cluster given by its endpoints. Calls go to the
// endpoint that answered last; an unreachable endpoint passes the turn to the
// next one. With an account, the token from Authenticate travels as the
// "token" metadata and is renewed when etcd calls it invalid. The member list
// is read again every minute and becomes the endpoint list. Thread-safe.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/err/error.h"
#include "service/registration/etcd/settings.h"

namespace etcd {

class Client {
 public:
  static constexpr std::chrono::seconds kDialLimit{5};
  static constexpr std::chrono::minutes kMemberRefresh{1};

  // Connects within the dial limit (some endpoint ready), authenticates
  // when the settings hold an account, and refuses an outdated cluster.
  static common::Result<std::shared_ptr<Client>> Connect(Settings settings);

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

  std::vector<std::string> endpoints() const;

 private:
  using Call =
      std::function<grpc::Status(const std::shared_ptr<grpc::Channel>&, grpc::ClientContext&)>;

  common::Error Dial();
  common::Error Authenticate();
  // Refuses a cluster older than 3.2.
  common::Error CheckVersion();
  // Runs `call` with a deadline and the token; moves to the next endpoint
  // when this one is unreachable, re-authenticates once on an invalid token.
  common::Error Run(const Call& call);
  std::shared_ptr<grpc::Channel> Current(std::string* token);
  void Rotate(const std::shared_ptr<grpc::Channel>& failed);
  void SetEndpoints(const std::vector<std::string>& endpoints);
  void RefreshMembers();

  const Settings settings_;
  mutable std::mutex mu_;
  std::vector<std::string> endpoints_;
  std::vector<std::shared_ptr<grpc::Channel>> channels_;
  size_t current_ = 0;
  std::string token_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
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
