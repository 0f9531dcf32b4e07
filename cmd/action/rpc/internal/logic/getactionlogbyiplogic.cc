/*
 * Answers which actions came from one IP address, from one of two sources chosen by the storage
 * mode. The database branch converts the store's records and counts them. The log service branch
 * posts a query document, checks the reply's shape, row count and total, and only then makes
 * entries and decodes the rows into them. Both build the response in a local message and move it
 * to *out at the end, so a failed call leaves *out as it was.
 */
#include "cmd/action/rpc/internal/logic/getactionlogbyiplogic.h"

#include <algorithm>
#include <chrono>

#include "cmd/action/rpc/internal/logic/ipquery.h"
#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/logic/replylimits.h"
#include "cmd/action/rpc/internal/logic/rowdecoder.h"
#include "cmd/action/rpc/internal/logic/truncate.h"
#include "common/constants/errors.h"
#include "common/err/panic.h"
#include "model/actioncopy.h"

namespace logic {

namespace {

// The answer's encoded size must stay within the store's cap on a result, so
// that both branches answer at most as much.
common::Error CheckAnswerSize(const action::GetActionLogByIpResponse& resp) {
  const std::size_t size = resp.ByteSizeLong();
  if (size <= model::kMaxResultBytes) return {};
  return common::Error::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                               "the answer would take " + std::to_string(size) +
                                   " bytes, more than the " +
                                   std::to_string(model::kMaxResultBytes) +
                                   " allowed; the log service returned too many rows");
}

}  // namespace

// The database when the storage mode keeps actions there alone; the log
// service alone in every other mode.
common::Error GetActionLogByIpLogic::GetActionLogByIp(const action::GetActionLogByIpRequest& in,
                                                      action::GetActionLogByIpResponse* out) {
  if (svc_ctx_.Storage == svc::StorageMode::kDatabase) {
    // The store stops reading at model::kMaxResultBytes of entries.
    common::Result<std::vector<model::Action>> res =
        svc_ctx_.ActionModel->GetActionsByIp(ctx_, in.ip());
    if (!res.ok()) return res.error();
    action::GetActionLogByIpResponse resp;
    model::ToActionModels(*res, resp.mutable_data());
    // Clamped before the cast, so that a count beyond 32 bits cannot turn negative.
    resp.set_total(static_cast<int32_t>(std::min<std::size_t>(res->size(), INT32_MAX)));
    *out = std::move(resp);
    return {};
  }

  const auto& conf = svc_ctx_.Config.ThirdPartServerInfo;
  const std::string query = IpQueryDocument(in.ip(), std::chrono::system_clock::now());
  JsonObject reply;
  if (common::Error err = ExchangeWithLogService(ConfiguredRequest(conf, conf.QueryUrl, query),
                                                 Reporter::Logged(logger_),
                                                 *svc_ctx_.LogServiceExchanges, &reply)) {
    return err;
  }

  const JsonValue* data = Member(reply, "data");
  // A null "data" ends here just as a missing one does; other non-object values throw below.
  if (data == nullptr) return constants::EmptyResult().AsError();
  const JsonObject* result = data->object();
  if (result == nullptr) {
    throw common::Panic("log service reply member \"data\" is not an object: got " +
                        std::string(KindName(data->kind())));
  }

  action::GetActionLogByIpResponse resp;
  int64_t count = 0;
  // A "total" that is not a number counts as absent and leaves both values at 0.
  if (const JsonValue* total = Member(*result, "total"); total && total->number()) {
    // The answer's total is limited to 32 bits while count keeps the wider range for sizing: 1e12
    // answers as 2147483647.
    resp.set_total(TruncateToInt32(*total->number()));
    count = TruncateToInt64(*total->number());
  }
  const JsonValue* rows_value = Member(*result, "rows");
  const JsonArray* rows = rows_value ? rows_value->array() : nullptr;
  // Without a list of rows the total is answered alone, even a negative one, and no entries are
  // made.
  if (rows == nullptr) {
    *out = std::move(resp);
    return {};
  }
  if (rows->size() > kMaxReplyRows) {
    return common::Error::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                 "log service reply has " + std::to_string(rows->size()) +
                                     " rows, more than the " + std::to_string(kMaxReplyRows) +
                                     " read");
  }
  // Must precede the cast to unsigned below, where -1 would become a huge count. A total of -0.5
  // has been truncated to 0 and passes.
  if (count < 0) {
    throw common::Panic("log service reply has rows and a negative total: " +
                        std::to_string(count));
  }
  // A "total" far beyond the rows must not exhaust memory: at most
  // kMaxEntriesBeyondRows empty entries are built past the last row.
  const uint64_t bounded =
      std::min<uint64_t>(static_cast<uint64_t>(count), rows->size() + kMaxEntriesBeyondRows);
  // Each row needs an entry to decode into, whatever the total says: 2 rows with total 5 give 5
  // entries, with total 0 they give 2.
  const uint64_t entries = std::max<uint64_t>(bounded, rows->size());
  resp.mutable_data()->Reserve(static_cast<int>(entries));
  for (uint64_t i = 0; i < entries; ++i) resp.add_data();
  if (common::Error derr = DecodeRows(*rows, resp.mutable_data())) {
    logger_.Error(derr.text());
    return derr;
  }
  // Checked last, as the size is known only once the rows are decoded.
  if (common::Error err = CheckAnswerSize(resp)) return err;
  *out = std::move(resp);
  return {};
}

}  // namespace logic
