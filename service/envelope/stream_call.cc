/*
 * Lets a handler written as blocking code run on the library's callback streaming API. The
 * handler's thread enters through Run, and its RecvMsg and SendMsg calls each start one operation
 * and sleep on a condition variable. The library's completion callbacks store the result under the
 * mutex and wake the sleeper. When the handler returns or throws, its outcome goes to Finish, and
 * the object deletes itself in OnDone.
 */
#include "service/envelope/stream_call.h"

#include <exception>

#include "common/sync/mutex.h"
#include "service/envelope/call_context.h"
#include "service/envelope/codec.h"
#include "service/envelope/status.h"
#include "service/envelope/unary_call.h"

namespace envelope {

const common::Error& ErrStreamEnd() {
  static const common::Error e = common::Error::New("EOF");
  return e;
}

namespace {

class StreamCall final : public grpc::ServerGenericBidiReactor, public ServerStream {
 public:
  // Run may begin on the new thread before this constructor returns, so the call to TryStart must
  // stay in the body, after all members are initialised. The library holds back operations and a
  // Finish issued before it has bound the reactor.
  StreamCall(const StreamRoute& route, common::Context ctx, StreamThreads* threads)
      : route_(route), ctx_(std::move(ctx)) {
    if (!threads->TryStart([this] { Run(); })) Finish(TooManyStreamsStatus());
  }

  const common::Context& context() const override { return ctx_; }

  common::Error RecvMsg(google::protobuf::Message* m) override {
    if (client_done_) return ErrStreamEnd();
    grpc::ByteBuffer buffer;
    // The library fills this stack buffer from another thread; it stays valid because Await does
    // not return before OnReadDone.
    if (!Await(&read_done_, &read_ok_, [&] { StartRead(&buffer); })) {
      // A read fails both when the call ends early and when the client has sent its last message.
      // The context is asked first, so its error wins over end of stream.
      if (common::Error done = ctx_.Err()) return done;
      client_done_ = true;
      return ErrStreamEnd();
    }
    if (common::Error err = CheckReceivedSize(buffer.Length())) return err;
    if (common::Error err = Decode(buffer, m)) {
      return common::Error::Status(grpc::StatusCode::INTERNAL,
                                   "grpc: failed to unmarshal the received message: " + err.text());
    }
    return {};
  }

  common::Error SendMsg(const google::protobuf::Message& m) override {
    grpc::ByteBuffer buffer;
    if (common::Error err = Encode(m, &buffer)) return err;
    // Waiting here also keeps one handler thread from starting a second write while one is
    // pending, which the library forbids.
    if (!Await(&write_done_, &write_ok_, [&] { StartWrite(&buffer); })) {
      if (common::Error done = ctx_.Err()) return done;
      return common::Error::Status(grpc::StatusCode::UNAVAILABLE, "transport is closing");
    }
    return {};
  }

  void OnReadDone(bool ok) override { Signal(&read_done_, &read_ok_, ok); }
  void OnWriteDone(bool ok) override { Signal(&write_done_, &write_ok_, ok); }
  void OnCancel() override { OnCallCancelled(ctx_); }
  void OnDone() override { delete this; }

 private:
  // Starts one operation and waits for its completion; returns its ok.
  template <class StartFn>
  bool Await(bool* done, bool* ok, StartFn start) {
    {
      // Cleared before the start, because the completion can arrive before start() returns;
      // clearing it later would erase that signal and wait forever.
      common::MutexLock lock(&mu_);
      *done = false;
    }
    // Called without mu_, since a completion delivered on this same thread would need that lock in
    // Signal.
    start();
    common::MutexLock lock(&mu_);
    while (!*done) cv_.Wait(&mu_);
    return *ok;
  }

  void Signal(bool* done, bool* ok, bool value) {
    {
      common::MutexLock lock(&mu_);
      *ok = value;
      *done = true;
    }
    // Wakes all waiters because reads and writes share cv_; each rechecks its own flag.
    cv_.SignalAll();
  }

  void Run() {
    grpc::Status st;
    try {
      // A stream has no single response to check, so true is passed: an empty error then becomes
      // OK instead of the INTERNAL given for a missing response.
      st = ToStatus(route_.run(*this), true);
    } catch (const std::exception& e) {
      st = PanicStatus(e.what());
    } catch (...) {
      st = PanicStatus("unknown exception");
    }
    Finish(st);  // the reactor may be gone once this returns
  }

  // Held by reference, so the route must outlive the call.
  const StreamRoute& route_;
  common::Context ctx_;
  common::Mutex mu_;
  common::CondVar cv_;
  bool read_done_ ABSL_GUARDED_BY(mu_) = false;
  bool read_ok_ ABSL_GUARDED_BY(mu_) = false;
  bool write_done_ ABSL_GUARDED_BY(mu_) = false;
  bool write_ok_ ABSL_GUARDED_BY(mu_) = false;
  bool client_done_ = false;  // the client has half-closed (handler thread only)
};

}  // namespace

grpc::ServerGenericBidiReactor* StartStreamCall(const StreamRoute& route, common::Context ctx,
                                                StreamThreads* threads) {
  return new StreamCall(route, std::move(ctx), threads);
}

grpc::Status TooManyStreamsStatus() {
  return grpc::Status(grpc::StatusCode::UNAVAILABLE, "server busy: too many streams");
}

}  // namespace envelope
