// The interceptor chain around every call: an ordered list of unary links and
// an ordered list of stream links, fixed at start.
//
// A unary link gets the call's context, the request, the call information,
// the rest of the chain (`next`) and `done`, which takes the call's answer. It
// may answer by itself (call `done`), or call `next` once, possibly with
// another context, handing it `done` or a `done` of its own that does the
// link's work after the rest of the chain and then calls the one it got.
// `done` is called exactly once, on whatever thread finishes the call: the
// one that called the link, or another one when a link further in has handed
// the rest of the chain off (the time-out link). The final handler is plain
// blocking code; its result goes to `done` on the thread that ran it.
//
// `next` owns what it needs, so a link may hand it to another thread that
// outlives the call. Whoever runs a bound chain keeps it alive until `done`
// has been called, so the call information stays valid until then. The
// `done` a link passes on is held until the rest of the chain has returned,
// even when an answer came earlier (the deadline's): what a link's own `done`
// holds is released when the call's work has ended.
//
// A stream link gets the stream and the rest of the stream chain, and
// returns the stream's end (streams are served on threads of their own).
#pragma once

#include <google/protobuf/message.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "service/envelope/links/fault.h"
#include "service/envelope/server_stream.h"

namespace envelope {

using MessagePtr = std::shared_ptr<const google::protobuf::Message>;

// What a unary call ends with. With an error the response is irrelevant;
// with neither the peer gets INTERNAL (see status.h). `fault` is set when the
// call ended in a fault that was caught away from the thread the chain was
// called on (the time-out link's task): it then travels out as a thrown fault
// does, and each link treats it as such (recovery answers it).
struct UnaryResult {
  std::shared_ptr<google::protobuf::Message> response;
  common::Error err;
  std::shared_ptr<const Fault> fault = nullptr;
};

// Takes the answer of a unary call (or of the rest of its chain). Copies
// share one answer: the first call passes its result on, later ones are
// dropped, so that answers racing each other (the operation's and the
// deadline's) end the call once. Thread-safe.
class UnaryDone {
 public:
  UnaryDone() = default;
  template <typename F>
  explicit UnaryDone(F f) : state_(std::make_shared<Impl<F>>(std::move(f))) {}

  void operator()(UnaryResult result) const {
    if (Claim()) state_->Run(std::move(result));
  }
  // Marks the call answered without passing anything on, as a link does when
  // a fault escapes the rest of the chain by an exception; false when it
  // already was answered.
  bool Claim() const { return !state_->answered.exchange(true, std::memory_order_acq_rel); }

 private:
  struct State {
    virtual ~State() = default;
    virtual void Run(UnaryResult&& result) = 0;
    std::atomic<bool> answered{false};
  };
  template <typename F>
  struct Impl final : State {
    explicit Impl(F fn) : f(std::move(fn)) {}
    void Run(UnaryResult&& result) override { f(std::move(result)); }
    F f;
  };
  std::shared_ptr<State> state_;
};

// Call information: the service implementation and the full method name
// ("/action.Action/Ping").
struct UnaryServerInfo {
  const void* server = nullptr;
  std::string full_method;
};

struct StreamServerInfo {
  const void* server = nullptr;
  std::string full_method;
  bool client_streaming = false;
  bool server_streaming = false;
};

using UnaryHandler = std::function<UnaryResult(const common::Context&, const MessagePtr&)>;
using StreamHandler = std::function<common::Error(ServerStream&)>;

class UnaryLink;
class StreamLink;

// The rest of a unary chain, from some link to the final handler.
class UnaryNext {
 public:
  // Runs it; `done` takes the answer (see the top of this file). A fault
  // thrown on this thread escapes as an exception, and `done` is not called.
  void operator()(const common::Context& ctx, const MessagePtr& req, UnaryDone done) const;
  // Whether running it may wait on the calling thread: some link of it may,
  // up to the first that hands off, or, when none hands off, the handler may.
  bool MayBlock() const;
  // Whether running it hands the call off to another thread, so that the
  // answer may come from there: some link of it hands off, and the rest of
  // the chain after that link may block.
  bool HandsOff() const;

 private:
  friend class Chain;
  struct State;
  UnaryNext(std::shared_ptr<const State> state, size_t index)
      : state_(std::move(state)), index_(index) {}
  std::shared_ptr<const State> state_;
  size_t index_;
};

// The rest of a stream chain.
class StreamNext {
 public:
  common::Error operator()(ServerStream& stream) const;

 private:
  friend class Chain;
  struct State;
  StreamNext(std::shared_ptr<const State> state, size_t index)
      : state_(std::move(state)), index_(index) {}
  std::shared_ptr<const State> state_;
  size_t index_;
};

class UnaryLink {
 public:
  virtual ~UnaryLink() = default;
  virtual void Intercept(const common::Context& ctx, const MessagePtr& req,
                         const UnaryServerInfo& info, const UnaryNext& next, UnaryDone done) = 0;
  // Whether Intercept may wait (on I/O, a lock held for long, another task)
  // on the thread that called it before it hands the call off (see HandsOff)
  // or calls `next`. What a link does in its own `done` runs wherever the
  // call finishes and must stay short (a log write, a counter). Calls stay on
  // the gRPC library's own threads only when nothing that runs there may
  // wait; say false only when sure.
  virtual bool MayBlock() const { return true; }
  // Whether the link runs the rest of the chain on another thread of its own
  // and returns without waiting for it. Nothing further in then runs on the
  // thread that called the chain, so whether it may block no longer matters.
  // A link that hands off does so only when the rest may block
  // (UnaryNext::MayBlock); otherwise it runs the rest in place.
  virtual bool HandsOff() const { return false; }
};

class StreamLink {
 public:
  virtual ~StreamLink() = default;
  // The stream's context is stream.context(); wrap the stream to change it.
  virtual common::Error Intercept(ServerStream& stream, const StreamServerInfo& info,
                                  const StreamNext& next) = 0;
};

class Chain {
 public:
  // Appends a link inside the ones already added (the first added is outermost).
  void AddUnary(std::shared_ptr<UnaryLink> link);
  void AddStream(std::shared_ptr<StreamLink> link);

  size_t unary_size() const { return unary_.size(); }
  size_t stream_size() const { return stream_.size(); }
  // Whether a unary call may wait on the thread that calls the chain: some
  // link up to the first that hands off may block, or, when no link hands
  // off, the handler may (`handler_may_block`).
  bool UnaryMayBlock(bool handler_may_block) const;

  // The whole chain for one method, ending in `final`; `final_may_block`
  // says whether the handler may wait (on I/O, a lock held for long).
  UnaryNext BindUnary(UnaryServerInfo info, UnaryHandler final, bool final_may_block = true) const;
  StreamNext BindStream(StreamServerInfo info, StreamHandler final) const;

 private:
  std::vector<std::shared_ptr<UnaryLink>> unary_;
  std::vector<std::shared_ptr<StreamLink>> stream_;
};

}  // namespace envelope
