#include "cmd/action/rpc/internal/logic/getactionlogbyiplogic.h"

#include <algorithm>
#include <chrono>

#include "cmd/action/rpc/internal/logic/ipquery.h"
#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/rowdecoder.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "common/constants/errors.h"
#include "common/err/panic.h"
#include "model/actioncopy.h"

namespace logic {

// Mode 0 asks the store; every other mode asks the log service alone.
common::Error GetActionLogByIpLogic::GetActionLogByIp(const action::GetActionLogByIpRequest& in,
                                                      action::GetActionLogByIpResponse* out) {
  if (svc_ctx_.Config.DatabaseStorageType == 0) {
    common::Result<std::vector<model::Action>> res =
        svc_ctx_.ActionModel->GetActionsByIp(ctx_, in.ip());
    if (res.err) return res.err;
    action::GetActionLogByIpResponse resp;
    model::ToActionModels(res.value, resp.mutable_data());
    resp.set_total(static_cast<int32_t>(std::min<std::size_t>(res.value.size(), INT32_MAX)));
    *out = std::move(resp);
    return {};
  }

  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  std::string query = IpQueryDocument(in.ip(), std::chrono::system_clock::now());
  LogServiceReply reply;
  if (common::Error err = ExchangeConfigured(conf, conf.QueryUrl, query, logger_, &reply)) {
    return err;
  }

  const JsonValue* data = Member(reply.object(), "data");
  if (data == nullptr) return constants::EmptyResult().AsError();
  const JsonObject* result = data->object();
  if (result == nullptr) {
    throw common::Panic("log service reply member \"data\" is not an object: got " +
                        std::string(KindName(data->kind())));
  }

  action::GetActionLogByIpResponse resp;
  int64_t count = 0;
  if (const JsonValue* total = Member(*result, "total"); total && total->number()) {
    resp.set_total(TruncateToInt32(*total->number()));
    count = TruncateToInt64(*total->number());
  }
  const JsonValue* rows_value = Member(*result, "rows");
  const JsonArray* rows = rows_value ? rows_value->array() : nullptr;
  if (rows == nullptr) {
    *out = std::move(resp);
    return {};
  }
  if (count < 0) {
    throw common::Panic("log service reply has rows and a negative total: " +
                        std::to_string(count));
  }
  // A "total" far beyond the rows must not exhaust memory: at most
  // kMaxEntriesBeyondRows empty entries are built past the last row.
  const uint64_t bounded =
      std::min<uint64_t>(static_cast<uint64_t>(count), rows->size() + kMaxEntriesBeyondRows);
  const uint64_t entries = std::max<uint64_t>(bounded, rows->size());
  resp.mutable_data()->Reserve(static_cast<int>(entries));
  for (uint64_t i = 0; i < entries; ++i) resp.add_data();
  if (common::Error derr = DecodeRows(*rows, resp.mutable_data())) {
    logger_.Error(derr.text());
    return derr;
  }
  *out = std::move(resp);
  return {};
}

}  // namespace logic
