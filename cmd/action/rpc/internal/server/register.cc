/*
 * Puts the Action service on a registrar and adds reflection for two exact mode names.
 */
#include "cmd/action/rpc/internal/server/register.h"

#include "cmd/action/rpc/internal/server/actionserver.h"
#include "service/envelope/reflection.h"

namespace server {

void Register(envelope::ServiceRegistrar& registrar,
              std::shared_ptr<const svc::ServiceContext> ctx) {
  // Copied first, because the next statement moves ctx away and leaves it empty.
  const std::string mode = ctx->Config.Mode;
  registrar.RegisterService(ActionServiceDesc(std::make_shared<ActionServer>(std::move(ctx))));
  if (mode == "dev" || mode == "test") envelope::RegisterReflection(registrar);
}

}  // namespace server
