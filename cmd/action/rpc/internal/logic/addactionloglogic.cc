/*
 * Records one action in the database, at the log service, or both, as the storage mode selects.
 * AddActionLog passes the two steps as lambdas to WriteInStorageMode, with the shared bulkhead
 * that limits exchanges. InsertLog is the second step: it posts the request's data and copies the
 * JSON reply into the response.
 */
#include "cmd/action/rpc/internal/logic/addactionloglogic.h"

#include <utility>

#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/storagemode.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "model/actioncopy.h"

namespace logic {

common::Error AddActionLogLogic::AddActionLog(const action::AddActionLogRequest& in,
                                              action::AddActionLogResponse* out) {
  return WriteInStorageMode(
      svc_ctx_.Storage, *svc_ctx_.LogServiceExchanges, Reporter::Logged(logger_),
      [&] { return svc_ctx_.ActionModel->Insert(ctx_, model::ActionFromRequest(in)).error(); },
      [&](common::Bulkhead::Place place, action::AddActionLogResponse* resp) {
        return InsertLog(in, std::move(place), resp);
      },
      out);
}

common::Error AddActionLogLogic::InsertLog(const action::AddActionLogRequest& in,
                                           common::Bulkhead::Place place,
                                           action::AddActionLogResponse* out) {
  logger_.Info("请求接口的参数为：" + in.data());
  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  JsonObject obj;
  if (common::Error err =
          ExchangeWithLogService(ConfiguredRequest(conf, conf.AddUrl, in.data()),
                                 Reporter::Logged(logger_), std::move(place), &obj)) {
    return err;
  }

  // Built apart and moved into *out last, so an error return leaves *out untouched and success
  // replaces stale fields.
  action::AddActionLogResponse resp;
  // A member of another JSON kind is skipped without error: "code":"200" leaves code 0, while
  // 200.9 becomes 200.
  if (const JsonValue* code = Member(obj, "code"); code && code->number()) {
    resp.set_code(TruncateToInt64(*code->number()));
  }
  if (const JsonValue* msg = Member(obj, "msg"); msg && msg->string()) resp.set_msg(*msg->string());
  if (const JsonValue* data = Member(obj, "data"); data && data->boolean()) {
    resp.set_success(*data->boolean());
  }
  *out = std::move(resp);
  return {};
}

}  // namespace logic
