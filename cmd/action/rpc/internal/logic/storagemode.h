// The one dispatch of the writing operations (add, update) over the storage
// mode: the database step when the mode stores there, then, when the mode
// sends to the log service, the forwarding step, whose answer is the call's.
// A failing database step ends the call before anything is forwarded; a
// failing forward after a stored row undoes nothing. A mode without
// forwarding answers an empty response.
#pragma once

#include "cmd/action/rpc/internal/svc/servicecontext.h"
#include "common/err/error.h"

namespace logic {

template <typename Response, typename StoreStep, typename ForwardStep>
common::Error WriteInStorageMode(svc::StorageMode mode, StoreStep store, ForwardStep forward,
                                 Response* out) {
  if (svc::StoresInDatabase(mode)) {
    if (common::Error err = store()) return err;
    if (!svc::SendsToLogService(mode)) {
      *out = Response();
      return {};
    }
  }
  return forward(out);
}

}  // namespace logic
