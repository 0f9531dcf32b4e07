#include "cmd/action/rpc/internal/logic/addactionloglogic.h"

#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "model/actioncopy.h"

namespace logic {

// Mode 0 stores the action, mode 1 forwards its data to the log service, any
// other mode does both, database first; nothing is undone when the second
// step fails.
common::Error AddActionLogLogic::AddActionLog(const action::AddActionLogRequest& in,
                                              action::AddActionLogResponse* out) {
  const int64_t mode = svc_ctx_.Config.DatabaseStorageType;
  if (mode != 1) {
    common::Result<model::ExecResult> res =
        svc_ctx_.ActionModel->Insert(ctx_, model::ActionFromRequest(in));
    if (res.err) return res.err;
    if (mode == 0) {
      *out = action::AddActionLogResponse();
      return {};
    }
  }
  return InsertLog(in, out);
}

common::Error AddActionLogLogic::InsertLog(const action::AddActionLogRequest& in,
                                           action::AddActionLogResponse* out) {
  logger_.Info("请求接口的参数为：" + in.data());
  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  LogServiceReply reply;
  if (common::Error err = ExchangeConfigured(conf, conf.AddUrl, in.data(), logger_, &reply))
    return err;

  action::AddActionLogResponse resp;
  const JsonObject& obj = reply.object();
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
