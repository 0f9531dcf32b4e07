// One unary call on the library's unary path: the request arrives whole, as
// bytes, with the call. On arrival, on the library's thread, its size is
// checked and a call whose context has already ended is answered with the
// context's error. Decoding and the chain then run right there on the
// library's thread when the route says nothing may block before the chain
// hands the call off (no hand-off, no context switch), else on a worker. The
// chain's answer is encoded and finishes the call on whatever thread gives
// it. A worker does not start a call whose context ended while it waited; a
// call that finds the worker queue full is answered at once with
// UNAVAILABLE "server busy: too many calls waiting". A fault escaping the
// chain (an exception, or a result carrying a fault) ends the call with
// INTERNAL "panic: <what>" and the process serves on.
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
  // Nothing may block before the chain hands the call off (or, without a
  // hand-off, at all): start the call on the library's thread.
  bool run_inline = false;
  // Some link hands the call off: the answer may come from another thread.
  bool hands_off = false;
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
