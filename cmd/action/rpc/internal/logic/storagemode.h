// The one dispatch of the writing operations (add, update) over the storage
// mode. When the mode sends to the log service, a place for the exchange is
// taken first, so that a busy refusal (UNAVAILABLE) means that nothing ran;
// then the database step when the mode stores there; then the forwarding step
// in that place, whose answer is the call's. A failing database step ends the
// call before anything is forwarded; a failing forward after a stored row
// undoes nothing and is the call's failure as it is. A mode without
// forwarding answers an empty response.
#pragma once

#include <utility>

#include "cmd/action/rpc/internal/logic/logservice.h"
#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/err/error.h"
#include "common/limit/bulkhead.h"

namespace logic {

// `store()` returns an Error; `forward(place, out)` runs the exchange in the
// place it is given.
template <typename Response, typename StoreStep, typename ForwardStep>
common::Error WriteInStorageMode(svc::StorageMode mode, common::Bulkhead& exchanges,
                                 const Reporter& reporter, StoreStep store, ForwardStep forward,
                                 Response* out) {
  common::Bulkhead::Place place;
  if (svc::SendsToLogService(mode)) {
    if (common::Error err = EnterLogService(exchanges, reporter, &place)) return err;
  }
  if (svc::StoresInDatabase(mode)) {
    if (common::Error err = store()) return err;
    if (!svc::SendsToLogService(mode)) {
      *out = Response();
      return {};
    }
  }
  return forward(std::move(place), out);
}

}  // namespace logic
