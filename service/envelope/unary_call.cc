#include "service/envelope/unary_call.h"

#include <exception>
#include <string>

#include "service/envelope/call_context.h"
#include "service/envelope/codec.h"
#include "service/envelope/status.h"
#include "service/logging/logging.h"

namespace envelope {

namespace {

class UnaryCall final : public grpc::ServerGenericBidiReactor {
 public:
  UnaryCall(const UnaryRoute& route, common::Context ctx, WorkerPool* pool)
      : route_(route), ctx_(std::move(ctx)), pool_(pool) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {  // the client closed or went away without sending a request
      Finish(grpc::Status(grpc::StatusCode::INTERNAL,
                          "grpc: error unmarshalling request: unexpected EOF"));
      return;
    }
    if (route_.run_inline) {
      Run();
    } else {
      pool_->Submit([this] { Run(); });
    }
  }

  void OnCancel() override { OnCallCancelled(ctx_); }
  void OnDone() override { delete this; }

 private:
  void Run() {
    grpc::Status st = Handle();
    // Nothing of this object may be touched once the call is finished.
    if (st.ok()) {
      StartWriteAndFinish(&response_, grpc::WriteOptions(), st);
    } else {
      Finish(st);
    }
  }

  grpc::Status Handle() {
    if (common::Error err = CheckReceivedSize(request_.Length())) {
      return ToStatus(err, false);
    }
    std::shared_ptr<google::protobuf::Message> req = route_.new_request();
    common::Error err = Decode(request_, req.get());
    request_.Clear();
    if (err) {
      return grpc::Status(grpc::StatusCode::INTERNAL,
                          "grpc: error unmarshalling request: " + err.text());
    }
    UnaryResult result;
    try {
      result = route_.run(ctx_, req);
    } catch (const std::exception& e) {
      return PanicStatus(e.what());
    } catch (...) {
      return PanicStatus("unknown exception");
    }
    if (result.err || !result.response) return ToStatus(result.err, result.response != nullptr);
    if (common::Error enc = Encode(*result.response, &response_)) return ToStatus(enc, false);
    return grpc::Status::OK;
  }

  const UnaryRoute& route_;
  common::Context ctx_;
  WorkerPool* pool_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

}  // namespace

grpc::ServerGenericBidiReactor* StartUnaryCall(const UnaryRoute& route, common::Context ctx,
                                               WorkerPool* pool) {
  return new UnaryCall(route, std::move(ctx), pool);
}

grpc::Status PanicStatus(const char* what) {
  std::string text = std::string("panic: ") + what;
  logging::Error(text);
  return grpc::Status(grpc::StatusCode::INTERNAL, text);
}

}  // namespace envelope
