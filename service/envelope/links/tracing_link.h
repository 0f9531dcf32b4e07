// Tracing: every call gets a server span, a child of the caller's span when the
// call's metadata carries a W3C trace context, named after the full method
// without its leading slash; the call's context carries it, so every record
// logged during the call holds its trace and span ids. The caller's W3C baggage
// travels in the call's context too (malformed members are skipped, never a
// refusal). A sampled span records "rpc.system", "rpc.service", "rpc.method",
// the peer's "net.peer.ip" and "net.peer.port", a "message" event per message
// received and sent (numbered from 1 in each direction, with its size),
// "rpc.grpc.status_code" and the error status of a failed call. A span that is
// not sampled records nothing. Thread-safe; spans go to the process's tracer
// (tracer.h).
#pragma once

#include "service/envelope/chain.h"

namespace envelope {

class TracingLink final : public UnaryLink, public StreamLink {
 public:
  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }
  common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                          const StreamNext& next) override;
};

}  // namespace envelope
