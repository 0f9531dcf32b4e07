#include "service/envelope/links/breaker_link.h"

#include <mutex>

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

breaker::Breaker& BreakerLink::For(const std::string& method) {
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    auto it = breakers_.find(method);
    if (it != breakers_.end()) return *it->second;
  }
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto& b = breakers_[method];
  if (!b) b = factory_(method);
  return *b;
}

UnaryResult BreakerLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                                   const UnaryServerInfo& info, const UnaryNext& next) {
  UnaryResult result;
  bool ran = false;
  common::Error err =
      For(info.full_method)
          .Do(
              [&] {
                ran = true;
                result = next(ctx, req);
                return result.err;
              },
              [&result](const common::Error&) { return Acceptable(CallCode(result)); });
  if (!ran) return {nullptr, err};
  return result;
}

common::Error BreakerLink::Intercept(ServerStream& stream, const StreamServerInfo& info,
                                     const StreamNext& next) {
  return For(info.full_method)
      .Do([&] { return next(stream); },
          [](const common::Error& e) { return Acceptable(CallCode(e, true)); });
}

}  // namespace envelope
