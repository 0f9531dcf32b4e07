#include "service/envelope/unary_call.h"

#include <exception>
#include <string>

#include "service/envelope/call_context.h"
#include "service/envelope/codec.h"
#include "service/envelope/status.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

// Decoding, the chain and encoding of one call whose request has arrived.
grpc::Status Handle(const UnaryRoute& route, const common::Context& ctx,
                    const grpc::ByteBuffer& request, grpc::ByteBuffer* response) {
  std::shared_ptr<google::protobuf::Message> req = route.new_request();
  if (common::Error err = Decode(request, req.get())) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: " + err.text());
  }
  UnaryResult result;
  try {
    result = route.run(ctx, req);
  } catch (const std::exception& e) {
    return PanicStatus(e.what());
  } catch (...) {
    return PanicStatus("unknown exception");
  }
  if (result.err || !result.response) return ToStatus(result.err, result.response != nullptr);
  if (common::Error enc = Encode(*result.response, response)) return ToStatus(enc, false);
  return grpc::Status::OK;
}

// A call handed to a worker. It follows the library's cancellation of the
// call into its context, so the handler sees it.
class PooledCall final : public grpc::ServerUnaryReactor {
 public:
  PooledCall(const UnaryRoute& route, common::Context ctx, const grpc::ByteBuffer* request,
             grpc::ByteBuffer* response)
      : route_(route), ctx_(std::move(ctx)), request_(request), response_(response) {}

  // On a worker.
  void Run() {
    if (common::Error ended = ctx_.Err()) {
      Finish(ToStatus(ended, false));  // the caller has stopped waiting
      return;
    }
    Finish(Handle(route_, ctx_, *request_, response_));
    // Nothing of this object may be touched once the call is finished.
  }

  // Whether the caller has stopped waiting (a waiting call then gives up its place).
  bool Ended() const { return static_cast<bool>(ctx_.Err()); }

  void OnCancel() override { OnCallCancelled(ctx_); }
  void OnDone() override { delete this; }
  // Both reactions above are a few instructions that never wait, so the
  // library may run them where the event happens instead of handing them to
  // another thread of its own.
  bool InternalInlineable() override { return true; }

 private:
  const UnaryRoute& route_;
  const common::Context ctx_;
  const grpc::ByteBuffer* const request_;
  grpc::ByteBuffer* const response_;
};

// The status of a call that is answered on arrival, or OK when it goes on.
grpc::Status OnArrival(const common::Context& ctx, const grpc::ByteBuffer& request) {
  if (!request.Valid()) {  // the client closed its side without sending a request
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: unexpected EOF");
  }
  if (common::Error err = CheckReceivedSize(request.Length())) return ToStatus(err, false);
  if (common::Error ended = ctx.Err()) return ToStatus(ended, false);
  return grpc::Status::OK;
}

}  // namespace

grpc::Status BusyStatus() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, std::string(kWaitingLineFullText));
}

grpc::ServerUnaryReactor* StartUnaryCall(const UnaryRoute& route, grpc::CallbackServerContext* sctx,
                                         const grpc::ByteBuffer* request,
                                         grpc::ByteBuffer* response, WorkerPool* pool) {
  common::Context ctx = NewCallContext(*sctx, route.full_method);
  grpc::Status early = OnArrival(ctx, *request);
  if (!early.ok() || route.run_inline) {
    grpc::ServerUnaryReactor* reactor = sctx->DefaultReactor();
    reactor->Finish(early.ok() ? Handle(route, ctx, *request, response) : early);
    return reactor;
  }
  auto* call = new PooledCall(route, std::move(ctx), request, response);
  if (!pool->TrySubmit([call] { call->Run(); }, [call] { return call->Ended(); })) {
    call->Finish(BusyStatus());
  }
  return call;
}

grpc::Status PanicStatus(const char* what) {
  std::string text = std::string("panic: ") + what;
  logging::Error(text);
  return grpc::Status(grpc::StatusCode::INTERNAL, text);
}

}  // namespace envelope
