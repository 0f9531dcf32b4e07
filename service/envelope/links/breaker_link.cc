/*
 * Guards each method with its own breaker: For finds or makes it, the breaker may refuse the call,
 * and the outcome is reported back to it. Unary calls report from a wrapped `done`, as they may
 * end later; streams run inside the breaker's Do. Both judge the outcome by CallCode and
 * Acceptable.
 */
#include "service/envelope/links/breaker_link.h"

#include "common/sync/mutex.h"
#include "service/envelope/links/call_code.h"

namespace envelope {

BreakerLink::BreakerLink(Factory factory) : factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](const std::string& method) { return std::make_unique<breaker::Breaker>(method); };
  }
}

bool BreakerLink::Acceptable(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
    case grpc::StatusCode::UNIMPLEMENTED:
    case grpc::StatusCode::INTERNAL:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::DATA_LOSS:
      return false;
    default:
      return true;
  }
}

// The reference outlives the lock: entries are not removed, and a growing map does not move the
// breakers.
breaker::Breaker& BreakerLink::For(const std::string& method) {
  {
    common::ReaderMutexLock lock(&mu_);
    auto it = breakers_.find(method);
    if (it != breakers_.end()) return *it->second;
  }
  common::WriterMutexLock lock(&mu_);
  // Looked up again, as another thread may have added the method between the two locks.
  auto& b = breakers_[method];
  if (!b) b = factory_(method);
  return *b;
}

void BreakerLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                            const UnaryServerInfo& info, const UnaryNext& next, UnaryDone done) {
  breaker::Breaker& b = For(info.full_method);
  if (common::Error refused = b.Allow()) return done({nullptr, refused});
  // A fault is a failure without an error text, and travels on.
  UnaryDone marked([&b, done = std::move(done)](UnaryResult result) {
    if (result.fault) {
      b.MarkFailure("");
    } else if (Acceptable(CallCode(result))) {
      b.MarkSuccess();
    } else {
      b.MarkFailure(result.err.text());
    }
    done(std::move(result));
  });
  try {
    // Passed as a copy, because the catch below still needs `marked`.
    next(ctx, req, marked);
  } catch (...) {
    // A throw is counted only if the claim is won, so that one call is not marked twice.
    if (marked.Claim()) b.MarkFailure("");
    throw;
  }
}

common::Error BreakerLink::Intercept(ServerStream& stream, const StreamServerInfo& info,
                                     const StreamNext& next) {
  return For(info.full_method)
      .Do([&] { return next(stream); },
          [](const common::Error& e) { return Acceptable(CallCode(e, true)); });
}

}  // namespace envelope
