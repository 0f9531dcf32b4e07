#include "cmd/action/rpc/internal/server/register.h"

namespace server {

void Register(envelope::ServiceRegistrar&, std::shared_ptr<const svc::ServiceContext>) {}

}  // namespace server
