#include "cmd/action/rpc/internal/logic/getactionsbyconditionslogic.h"

#include "cmd/action/rpc/internal/logic/conditionsendpoint.h"
#include "cmd/action/rpc/internal/logic/debugtext.h"
#include "cmd/action/rpc/internal/logic/logservice.h"

namespace logic {

// Hands the caller's conditions to the fixed endpoint and prints its reply on
// standard output; the caller always gets an empty response. Reads no
// configuration and writes no log record.
common::Error GetActionsByConditionsLogic::GetActionsByConditions(
    const action::GetActionsByConditionsRequest& in, action::GetActionsByConditionsResponse* out) {
  const std::string url = ConditionsUrl();
  JsonObject reply;
  common::Error err = ExchangeWithLogService(
      {kConditionsMethod, url, in.conditions(), kConditionsSourceIp, kConditionsContentType},
      Reporter::Console(), *svc_ctx_.LogServiceExchanges, &reply);
  if (err) return err;
  PrintLine(DebugText(JsonValue(std::move(reply))));
  *out = action::GetActionsByConditionsResponse();
  return {};
}

}  // namespace logic
