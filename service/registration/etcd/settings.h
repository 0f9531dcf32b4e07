// What one etcd connection is made with: the endpoints, the account (used only
// when both name and password are set) and the TLS material (PEM texts, used
// only when all three are present), and how every such connection watches its
// transport.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/err/error.h"

namespace etcd {

struct TlsMaterial {
  std::string cert_chain;   // client certificate (PEM)
  std::string private_key;  // its key (PEM)
  std::string roots;        // trusted roots (PEM)
  bool insecure_skip_verify = false;
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string user;
  std::string pass;
  bool use_tls = false;
  TlsMaterial tls;

  bool has_account() const { return !user.empty() && !pass.empty(); }

  // The same for every connection, the registration's and discovery's alike.
  // A watch or a lease keep-alive is one long call that may carry nothing for
  // minutes: a ping every 5 s (the shortest interval etcd accepts by default,
  // its --grpc-keepalive-min-time), answered within 2 s, finds a dead etcd in
  // 7 s, inside the 10-second lease of a registration record. Pings go also
  // while no call is open, so that an idle connection is known good.
  static constexpr std::chrono::milliseconds kKeepAliveTime{5000};
  static constexpr std::chrono::milliseconds kKeepAliveTimeout{2000};
  // After a failed connection the next attempt comes after 100 ms, growing to
  // at most 1 s: a restarted etcd is found again within the second in which
  // the registration tries to write its record anew.
  static constexpr std::chrono::milliseconds kReconnectFirst{100};
  static constexpr std::chrono::milliseconds kReconnectMost{1000};
};

// Reads and checks the three PEM files: the error names the file and the
// reason when one cannot be read or holds no valid PEM certificate or key.
common::Result<TlsMaterial> LoadTlsFiles(const std::string& cert_file, const std::string& key_file,
                                         const std::string& ca_file, bool insecure_skip_verify);

}  // namespace etcd
