#include "cmd/action/rpc/internal/logic/updateactionloglogic.h"

#include "cmd/action/rpc/internal/logic/debugtext.h"
#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "model/actioncopy.h"

namespace logic {

// Mode 0 rewrites the row, mode 1 forwards the data to the log service, any
// other mode does both, database first; nothing is undone when the second
// step fails.
common::Error UpdateActionLogLogic::UpdateActionLog(const action::UpdateActionLogRequest& in,
                                                    action::UpdateActionLogResponse* out) {
  const int64_t mode = svc_ctx_.Config.DatabaseStorageType;
  if (mode != 1) {
    if (common::Error err = svc_ctx_.ActionModel->Update(ctx_, model::ActionFromRequest(in)))
      return err;
    if (mode == 0) {
      *out = action::UpdateActionLogResponse();
      return {};
    }
  }
  return UpdateLog(in, out);
}

common::Error UpdateActionLogLogic::UpdateLog(const action::UpdateActionLogRequest& in,
                                              action::UpdateActionLogResponse* out) {
  static constexpr char kResultLabel[] = "请求返回的结果为111：";
  logger_.Info("请求接口的参数为：" + in.data());
  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  LogServiceReply reply;
  if (common::Error err = ExchangeConfigured(conf, conf.UpdateUrl, in.data(), logger_, &reply))
    return err;

  const JsonObject& obj = reply.object();
  const JsonValue* code = Member(obj, "code");
  logger_.Info(std::string(kResultLabel) + (code ? DebugText(*code) : "<nil>"));
  logger_.Info(std::string(kResultLabel) + std::string(code ? KindName(code->kind()) : "<nil>"));
  logger_.Info(kResultLabel);

  action::UpdateActionLogResponse resp;
  if (code && code->number()) resp.set_code(TruncateToInt64(*code->number()));
  if (const JsonValue* msg = Member(obj, "msg"); msg && msg->string()) resp.set_msg(*msg->string());
  resp.set_success(resp.code() == 200);
  *out = std::move(resp);
  return {};
}

}  // namespace logic
