// Where the calls of a Client go: the addresses (host:port) of the live
// instances of the service: a fixed list (FixedTargets) or the registration
// records in etcd (EtcdTargets, etcd_targets.h).
// Implementations are thread-safe.
#pragma once

#include <string>
#include <vector>

namespace actionclient {

class Targets {
 public:
  virtual ~Targets() = default;
  // The addresses to spread calls over at this moment; empty when none is known.
  virtual std::vector<std::string> Addresses() const = 0;
};

// A list given once, e.g. by -addr.
class FixedTargets final : public Targets {
 public:
  explicit FixedTargets(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}
  std::vector<std::string> Addresses() const override { return addresses_; }

 private:
  const std::vector<std::string> addresses_;
};

}  // namespace actionclient
