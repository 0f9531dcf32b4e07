// The command line of actionctl: global flags in the service's single-dash
// style, then one command and its argument. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cmd/action/rpc/internal/cli/flagset.h"
#include "cmd/actionctl/commands.h"

namespace actionctl {

inline constexpr char kDefaultAddr[] = "127.0.0.1:8080";

struct Options {
  std::string addr;       // -addr, kDefaultAddr when neither -addr nor -etcd is given
  std::string etcd;       // -etcd: etcd hosts, comma-separated
  std::string key;        // -key: the key the instances register under
  std::string etcd_user;  // -etcd-user; the password from -etcd-pass or ACTIONCTL_ETCD_PASS
  std::string etcd_pass;
  std::string etcd_cacert;  // -etcd-cacert, -etcd-cert, -etcd-key: TLS to etcd, all three or none
  std::string etcd_cert;
  std::string etcd_key;
  std::string app;
  std::string token;
  std::string traceparent;
  std::chrono::milliseconds timeout{std::chrono::seconds(5)};
  const Command* command = nullptr;
  std::string argument;  // by-ip's IP or the --json text
};

// `args` without the program name.
cli::ParseOutcome Parse(const std::vector<std::string>& args, Options* out);
// The etcd hosts of -etcd, in order, empty entries left out.
std::vector<std::string> EtcdEndpoints(const std::string& etcd);
std::string Usage(const std::string& program);

}  // namespace actionctl
