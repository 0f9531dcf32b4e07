// The standard health service (grpc.health.v1.Health, Check and Watch). It
// knows the empty service name, which stands for the whole server and is
// SERVING until Shutdown; any other name is unknown: Check answers NOT_FOUND
// "unknown service", Watch reports SERVICE_UNKNOWN.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/sync/mutex.h"
#include "grpc/health/v1/health.pb.h"
#include "service/envelope/registrar.h"

namespace envelope {

class HealthServer {
 public:
  using ServingStatus = grpc::health::v1::HealthCheckResponse::ServingStatus;

  HealthServer();

  // Sets the status of one service name (ignored after Shutdown).
  void SetServingStatus(const std::string& service, ServingStatus status);
  // Every known name turns NOT_SERVING, for good.
  void Shutdown();
  // The status of `service`, SERVICE_UNKNOWN when the name is unknown.
  ServingStatus Status(const std::string& service) const;

  // The registration data of grpc.health.v1.Health, bound to this object.
  ServiceDesc Desc();

 private:
  common::Error Check(const grpc::health::v1::HealthCheckRequest& in,
                      grpc::health::v1::HealthCheckResponse* out) const;
  common::Error Watch(ServerStream& stream) const;
  ServingStatus StatusLocked(const std::string& service) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable common::Mutex mu_;
  mutable common::CondVar changed_;
  std::map<std::string, ServingStatus> status_ ABSL_GUARDED_BY(mu_);
  uint64_t version_ ABSL_GUARDED_BY(mu_) = 0;  // bumped on every change
  bool shutdown_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace envelope
