/*
 * Updates an action record in the database, at the log service or in both, as the configured
 * storage mode says. UpdateActionLog gives WriteInStorageMode two steps: a database update built
 * from the request, and UpdateLog, which sends the request's data text to the configured update
 * URL and turns the reply's members into the response.
 */
#include "cmd/action/rpc/internal/logic/updateactionloglogic.h"

#include <utility>

#include "cmd/action/rpc/internal/logic/debugtext.h"
#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/storagemode.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "model/actioncopy.h"

namespace logic {

common::Error UpdateActionLogLogic::UpdateActionLog(const action::UpdateActionLogRequest& in,
                                                    action::UpdateActionLogResponse* out) {
  return WriteInStorageMode(
      svc_ctx_.Storage, *svc_ctx_.LogServiceExchanges, Reporter::Logged(logger_),
      [&] { return svc_ctx_.ActionModel->Update(ctx_, model::ActionFromRequest(in)); },
      [&](common::Bulkhead::Place place, action::UpdateActionLogResponse* resp) {
        // Passes on the place taken before the database step, so the exchange does not have to ask
        // for a second one.
        return UpdateLog(in, std::move(place), resp);
      },
      out);
}

common::Error UpdateActionLogLogic::UpdateLog(const action::UpdateActionLogRequest& in,
                                              common::Bulkhead::Place place,
                                              action::UpdateActionLogResponse* out) {
  static constexpr char kResultLabel[] = "请求返回的结果为111：";
  logger_.Info("请求接口的参数为：" + in.data());
  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  JsonObject obj;
  if (common::Error err =
          ExchangeWithLogService(ConfiguredRequest(conf, conf.UpdateUrl, in.data()),
                                 Reporter::Logged(logger_), std::move(place), &obj)) {
    return err;
  }

  // Stays null when the reply has no such member; the log lines then show <nil>.
  const JsonValue* code = Member(obj, "code");
  logger_.Info(std::string(kResultLabel) + (code ? DebugText(*code) : "<nil>"));
  logger_.Info(std::string(kResultLabel) + std::string(code ? KindName(code->kind()) : "<nil>"));
  logger_.Info(kResultLabel);

  action::UpdateActionLogResponse resp;
  // A code of 200.9 truncates to 200 and counts as success below; a missing or non-numeric code
  // leaves 0, which does not.
  if (code && code->number()) resp.set_code(TruncateToInt64(*code->number()));
  if (const JsonValue* msg = Member(obj, "msg"); msg && msg->string()) resp.set_msg(*msg->string());
  resp.set_success(resp.code() == 200);
  *out = std::move(resp);
  return {};
}

}  // namespace logic
