// The registration callback: the Action service, and reflection in the modes
// "dev" and "test".
#pragma once

#include <memory>

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "service/envelope/rpc_server.h"

namespace server {

void Register(envelope::ServiceRegistrar& registrar, std::shared_ptr<const svc::ServiceContext> ctx);

}  // namespace server
