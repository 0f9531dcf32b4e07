// The registration callback: the Action service implemented by one
// ActionServer, then, when Mode is exactly "dev" or "test", the reflection
// services v1alpha and v1. It registers nothing else (the server adds health).
#pragma once

#include <memory>

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "service/envelope/rpc_server.h"

namespace server {

void Register(envelope::ServiceRegistrar& registrar,
              std::shared_ptr<const svc::ServiceContext> ctx);

}  // namespace server
