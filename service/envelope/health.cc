/*
 * Keeps a table of service statuses and answers Check and Watch from it. One mutex guards the
 * table, the shutdown flag and a version counter; each accepted change bumps the counter and then
 * wakes all waiting watchers, which look again and send a message if the status they follow
 * differs from the last one sent. Desc hands both calls to the registrar as lambdas bound to this
 * object, so it must outlive them.
 */
#include "service/envelope/health.h"

#include <chrono>

#include "common/sync/mutex.h"

namespace envelope {

namespace {
using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

// How often a Watch that sees no change looks at its call's cancellation.
constexpr std::chrono::milliseconds kWatchPoll{200};
}  // namespace

HealthServer::HealthServer() { status_[""] = HealthCheckResponse::SERVING; }

void HealthServer::SetServingStatus(const std::string& service, ServingStatus status) {
  {
    common::MutexLock lock(&mu_);
    if (shutdown_) return;
    status_[service] = status;
    ++version_;
  }
  changed_.SignalAll();
}

void HealthServer::Shutdown() {
  {
    common::MutexLock lock(&mu_);
    shutdown_ = true;
    // Changes existing entries only: a name absent from the table stays SERVICE_UNKNOWN after
    // shutdown too.
    for (auto& [name, status] : status_) status = HealthCheckResponse::NOT_SERVING;
    ++version_;
  }
  changed_.SignalAll();
}

HealthServer::ServingStatus HealthServer::Status(const std::string& service) const {
  common::MutexLock lock(&mu_);
  return StatusLocked(service);
}

HealthServer::ServingStatus HealthServer::StatusLocked(const std::string& service) const {
  auto it = status_.find(service);
  return it == status_.end() ? HealthCheckResponse::SERVICE_UNKNOWN : it->second;
}

common::Error HealthServer::Check(const HealthCheckRequest& in, HealthCheckResponse* out) const {
  ServingStatus status = Status(in.service());
  if (status == HealthCheckResponse::SERVICE_UNKNOWN) {
    return common::Error::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  out->set_status(status);
  return {};
}

common::Error HealthServer::Watch(ServerStream& stream) const {
  HealthCheckRequest in;
  if (common::Error err = stream.RecvMsg(&in)) return err;
  const common::Context& ctx = stream.context();
  bool sent = false;
  ServingStatus last = HealthCheckResponse::UNKNOWN;
  for (;;) {
    ServingStatus now;
    uint64_t seen;
    {
      common::MutexLock lock(&mu_);
      now = StatusLocked(in.service());
      // Read under the same lock as the status. A change made while SendMsg runs unlocked makes
      // version_ differ from seen, so the wait below is skipped and the change is not lost.
      // Several such changes give one message with the latest status.
      seen = version_;
    }
    if (!sent || now != last) {
      HealthCheckResponse out;
      out.set_status(now);
      if (common::Error err = stream.SendMsg(out)) return err;
      sent = true;
      last = now;
    }
    common::MutexLock lock(&mu_);
    while (seen == version_ && !ctx.Err()) {
      // Nothing here signals changed_ when the call is cancelled, so each wait is cut short to let
      // the loop test ctx again.
      changed_.WaitUntil(&mu_, std::chrono::steady_clock::now() + kWatchPoll);
    }
    if (ctx.Err()) {
      return common::Error::Status(grpc::StatusCode::CANCELLED, "Stream has ended.");
    }
  }
}

ServiceDesc HealthServer::Desc() {
  ServiceDesc desc;
  desc.name = "grpc.health.v1.Health";
  desc.impl = this;
  desc.metadata = "grpc/health/v1/health.proto";
  desc.methods.push_back(MakeUnaryMethod<HealthCheckRequest, HealthCheckResponse>(
      "Check",
      [this](const common::Context&, const HealthCheckRequest& in, HealthCheckResponse* out) {
        return Check(in, out);
      },
      /*may_block=*/false));  // a look at a small table under a short lock
  desc.streams.push_back(
      StreamMethod{"Watch", false, true, [this](ServerStream& s) { return Watch(s); }});
  return desc;
}

}  // namespace envelope
