// One unary call: the request is read on the library's thread; size check,
// decoding, the chain and encoding run on a worker, which also finishes the
// call, or, when the route says nothing on the way may block, right there on
// the library's thread (no hand-off, no context switch). An exception escaping the chain ends the
// call with INTERNAL "panic: <what>" and the process serves on.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/generic/async_generic_service.h>

#include <functional>
#include <memory>

#include "common/context/context.h"
#include "service/envelope/chain.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

struct UnaryRoute {
  std::function<std::shared_ptr<google::protobuf::Message>()> new_request;
  UnaryNext run;  // the chain bound to the method
  // Neither the handler nor any link may block: run on the library's thread.
  bool run_inline = false;
};

// The reactor deletes itself when the call is done.
grpc::ServerGenericBidiReactor* StartUnaryCall(const UnaryRoute& route, common::Context ctx,
                                               WorkerPool* pool);

// INTERNAL "panic: <what>", logged at the error level.
grpc::Status PanicStatus(const char* what);

}  // namespace envelope
