#include "service/envelope/unary_call.h"

#include <exception>
#include <string>

#include "service/envelope/call_context.h"
#include "service/envelope/codec.h"
#include "service/envelope/status.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

// The status the peer gets for the chain's answer; encodes the response.
grpc::Status Answer(const UnaryResult& result, grpc::ByteBuffer* response) {
  if (result.fault) return PanicStatus(result.fault->value.c_str());
  if (result.err || !result.response) return ToStatus(result.err, result.response != nullptr);
  if (common::Error enc = Encode(*result.response, response)) return ToStatus(enc, false);
  return grpc::Status::OK;
}

UnaryResult FaultResult(const char* what) {
  return {nullptr, {}, std::make_shared<const Fault>(Fault{what, ""})};
}

// Decoding and the chain of one call whose request has arrived. `finish`
// takes the call's status once, on whichever thread answers; nothing of the
// call may be touched after it.
template <typename Finish>
void Handle(const UnaryRoute& route, const common::Context& ctx, const grpc::ByteBuffer& request,
            grpc::ByteBuffer* response, Finish finish) {
  std::shared_ptr<google::protobuf::Message> req = route.new_request();
  if (common::Error err = Decode(request, req.get())) {
    finish(grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: error unmarshalling request: " + err.text()));
    return;
  }
  UnaryDone done([finish, response](UnaryResult result) { finish(Answer(result, response)); });
  try {
    route.run(ctx, req, done);
  } catch (const std::exception& e) {
    done(FaultResult(e.what()));
  } catch (...) {
    done(FaultResult("unknown exception"));
  }
}

// A call whose answer may come from another thread than the one that starts
// it: handed to a worker, or run on the library's thread up to a link that
// hands it off. It follows the library's cancellation of the call into its
// context, so the chain and the handler see it.
class AsyncCall final : public grpc::ServerUnaryReactor {
 public:
  AsyncCall(const UnaryRoute& route, common::Context ctx, const grpc::ByteBuffer* request,
            grpc::ByteBuffer* response)
      : route_(route), ctx_(std::move(ctx)), request_(request), response_(response) {}

  // On a worker or on the library's thread.
  void Run() {
    // The chain may finish the call, and so end this object, before it
    // returns here: it runs on copies.
    const common::Context ctx = ctx_;
    if (common::Error ended = ctx.Err()) {
      Finish(ToStatus(ended, false));  // the caller has stopped waiting
      return;
    }
    Handle(route_, ctx, *request_, response_, [this](const grpc::Status& st) { Finish(st); });
    // Nothing of this object may be touched here.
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
  if (!early.ok() || (route.run_inline && !route.hands_off)) {
    // No link hands the call off: the chain answers on this thread.
    grpc::ServerUnaryReactor* reactor = sctx->DefaultReactor();
    if (!early.ok()) {
      reactor->Finish(early);
    } else {
      Handle(route, ctx, *request, response,
             [reactor](const grpc::Status& st) { reactor->Finish(st); });
    }
    return reactor;
  }
  auto* call = new AsyncCall(route, std::move(ctx), request, response);
  if (route.run_inline) {
    call->Run();
  } else if (!pool->TrySubmit([call] { call->Run(); }, [call] { return call->Ended(); })) {
    call->Finish(BusyStatus());
  }
  return call;
}

grpc::Status PanicStatus(const char* what) {
  std::string text = std::string("panic: ") + what;
  logging::Error(text);
  return grpc::Status(grpc::StatusCode::INTERNAL, FitForPeer(text));
}

}  // namespace envelope
