// One streaming call: its handler runs on a thread of its own (from a pool
// of stream threads) and sees the call as a blocking ServerStream; the call
// is finished with the handler's outcome. An exception escaping the chain
// ends the call with INTERNAL "panic: <what>".
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include "common/context/context.h"
#include "service/envelope/chain.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

struct StreamRoute {
  StreamNext run;  // the chain bound to the method
};

// The reactor deletes itself when the call is done.
grpc::ServerGenericBidiReactor* StartStreamCall(const StreamRoute& route, common::Context ctx,
                                                WorkerPool* threads);

}  // namespace envelope
