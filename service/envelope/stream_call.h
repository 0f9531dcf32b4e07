// One streaming call: its handler runs on a thread of its own and sees the
// call as a blocking ServerStream; the call is finished with the handler's
// outcome. A stream that gets no thread (the server's limit on concurrent
// streams is reached, or no thread can be started) is answered at once with
// UNAVAILABLE "server busy: too many streams". An exception escaping the
// chain ends the call with INTERNAL "panic: <what>".
#pragma once

#include <grpcpp/generic/async_generic_service.h>

#include "common/context/context.h"
#include "service/envelope/chain.h"
#include "service/envelope/stream_threads.h"

namespace envelope {

struct StreamRoute {
  StreamNext run;  // the chain bound to the method
};

// The reactor deletes itself when the call is done.
grpc::ServerGenericBidiReactor* StartStreamCall(const StreamRoute& route, common::Context ctx,
                                                StreamThreads* threads);

// The refusal of a stream that gets no thread.
grpc::Status TooManyStreamsStatus();

}  // namespace envelope
