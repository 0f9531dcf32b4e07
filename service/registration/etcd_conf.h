// The `Etcd` settings: where the server registers its address. Left out of
// the file (a default-constructed EtcdConf), nothing is registered; a group
// that is present must name Hosts and Key, and takes the defaults of EtcdKeys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/config_loader/schema.h"

namespace registration {

struct EtcdConf {
  // Endpoints of the etcd cluster, host:port each.
  std::vector<std::string> Hosts;
  // Prefix of the record's key: Key/ID, or Key/<lease> when ID is 0.
  std::string Key;
  int64_t ID = 0;
  // Account, when the cluster asks for one; empty: none.
  std::string User;
  std::string Pass;
  // TLS: the client certificate and its key, and the authority that signs the
  // cluster's certificates. All three or none; none: plain connections.
  std::string CertFile;
  std::string CertKeyFile;
  std::string CACertFile;
  // Accept any certificate from the cluster.
  bool InsecureSkipVerify = false;

  // True when a registration is configured: hosts and a key.
  bool Configured() const { return !Hosts.empty() && !Key.empty(); }
};

// The keys of the group, in the file's order.
config_loader::GroupOf<EtcdConf> EtcdKeys();

}  // namespace registration
