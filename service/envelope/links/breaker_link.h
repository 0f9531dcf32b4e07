// Breakers: every call runs through the breaker of its full method, made at
// the method's first call and kept for the server's life. A call fails for
// its breaker when it ends with DEADLINE_EXCEEDED, UNIMPLEMENTED, INTERNAL,
// UNAVAILABLE or DATA_LOSS or in a fault (which travels on); anything else,
// other errors included, is a success. A refused call does not go further and
// ends with "circuit breaker is open" (UNKNOWN for the peer); the breaker
// raises its alert report. Thread-safe: the breakers are found under a shared
// lock.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "common/sync/mutex.h"
#include "service/breaker/breaker.h"
#include "service/envelope/chain.h"

namespace envelope {

class BreakerLink final : public UnaryLink, public StreamLink {
 public:
  // Makes the breaker of a method; the default makes breaker::Breaker(method).
  using Factory = std::function<std::unique_ptr<breaker::Breaker>(const std::string& method)>;

  BreakerLink() : BreakerLink(Factory()) {}
  explicit BreakerLink(Factory factory);

  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override;

  // Whether `code` counts as a success for the breaker.
  static bool Acceptable(grpc::StatusCode code);

 private:
  breaker::Breaker& For(const std::string& method) ABSL_LOCKS_EXCLUDED(mu_);

  Factory factory_;
  common::SharedMutex mu_;
  using Breakers = std::unordered_map<std::string, std::unique_ptr<breaker::Breaker>>;
  Breakers breakers_ ABSL_GUARDED_BY(mu_);
};

}  // namespace envelope
