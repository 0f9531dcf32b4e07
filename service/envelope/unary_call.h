// One unary call on the library's unary path: the request arrives whole, as
// bytes, with the call. On arrival, on the library's thread, its size is
// checked and a call whose context has already ended is answered with the
// context's error. Decoding, the chain and encoding then run on a worker,
// which finishes the call, or, when the route says nothing on the way may
// block, right there on the library's thread (no hand-off, no context
// switch). A worker does not start a call whose context ended while it
// waited; a call that finds the worker queue full is answered at once with
// UNAVAILABLE "server busy: too many calls waiting". An exception escaping
// the chain ends the call with INTERNAL "panic: <what>" and the process
// serves on.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/server_callback.h>

#include <functional>
#include <memory>
#include <string>

#include "service/envelope/chain.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

struct UnaryRoute {
  std::string full_method;  // "/action.Action/Ping"
  std::function<std::shared_ptr<google::protobuf::Message>()> new_request;
  UnaryNext run;  // the chain bound to the method
  // Neither the handler nor any link may block: run on the library's thread.
  bool run_inline = false;
};

// The refusal of a call that finds the worker queue full.
grpc::Status BusyStatus();

// Answers one call; `request` and `response` belong to the library and live
// until the call is done. The returned reactor deletes itself.
grpc::ServerUnaryReactor* StartUnaryCall(const UnaryRoute& route, grpc::CallbackServerContext* sctx,
                                         const grpc::ByteBuffer* request,
                                         grpc::ByteBuffer* response, WorkerPool* pool);

// INTERNAL "panic: <what>", logged at the error level.
grpc::Status PanicStatus(const char* what);

}  // namespace envelope
