// A log service reply as the query operation reads it: the body decoded as
// JSON, then, when it is an object with "data": {"total": n, "rows": [...]},
// the rows decoded into action entries (the same steps, bounds included, as
// GetActionLogByIpLogic after its exchange).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/proto/action.pb.h"
#include "cmd/action/rpc/internal/logic/jsonvalue.h"
#include "cmd/action/rpc/internal/logic/replylimits.h"
#include "cmd/action/rpc/internal/logic/rowdecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  logic::JsonValue value;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (logic::DecodeJson(text, logic::kMaxReplyValues, &value)) return 0;
  (void)logic::KindName(value.kind());
  const logic::JsonObject* reply = value.object();
  if (reply == nullptr) return 0;
  const logic::JsonValue* d = logic::Member(*reply, "data");
  const logic::JsonObject* result = d ? d->object() : nullptr;
  if (result == nullptr) return 0;
  const logic::JsonValue* rows_value = logic::Member(*result, "rows");
  const logic::JsonArray* rows = rows_value ? rows_value->array() : nullptr;
  if (rows == nullptr || rows->size() > logic::kMaxReplyRows) return 0;
  google::protobuf::RepeatedPtrField<action::ActionModel> entries;
  for (size_t i = 0; i < rows->size() + 2; ++i) entries.Add();
  common::Error err = logic::DecodeRows(*rows, &entries);
  if (err && err.text().empty()) std::abort();
  return 0;
}
