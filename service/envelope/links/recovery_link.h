// Recovery: a fault escaping anything further in (an exception, or a result
// carrying a fault caught on another thread) ends the call with INTERNAL
// "panic: <value>" instead of reaching the server, after an error record
// "<value>\n\n<stack where it was thrown>" bound to the call. Thread-safe;
// holds no state.
#pragma once

#include "service/envelope/chain.h"

namespace envelope {

class RecoveryLink final : public UnaryLink, public StreamLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override;
};

}  // namespace envelope
