// What one etcd connection is made with: the endpoints, the account (used only
// when both name and password are set) and the TLS material (PEM texts, used
// only when all three are present).
#pragma once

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
};

// Reads and checks the three PEM files: the error names the file and the
// reason when one cannot be read or holds no valid PEM certificate or key.
common::Result<TlsMaterial> LoadTlsFiles(const std::string& cert_file, const std::string& key_file,
                                         const std::string& ca_file, bool insecure_skip_verify);

}  // namespace etcd
