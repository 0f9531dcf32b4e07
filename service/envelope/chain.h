// The interceptor chain around every call: an ordered list of unary links and
// an ordered list of stream links, fixed at start. A link gets the call's
// context, the request (or the stream), the call information and the rest of
// the chain (`next`); it may answer by itself, call `next` once, or call it
// with another context. `next` owns what it needs, so a link may hand it to
// another thread that outlives the call.
#pragma once

#include <google/protobuf/message.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "service/envelope/server_stream.h"

namespace envelope {

using MessagePtr = std::shared_ptr<const google::protobuf::Message>;

// What a unary handler gives back. With an error the response is irrelevant;
// with neither the peer gets INTERNAL (see status.h).
struct UnaryResult {
  std::shared_ptr<google::protobuf::Message> response;
  common::Error err;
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
  UnaryResult operator()(const common::Context& ctx, const MessagePtr& req) const;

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
  virtual UnaryResult Intercept(const common::Context& ctx, const MessagePtr& req,
                                const UnaryServerInfo& info, const UnaryNext& next) = 0;
  // Whether Intercept may wait (on I/O, a lock held for long, another task)
  // apart from inside `next`. Calls pass the gRPC library's own threads only
  // when no link and not the handler may wait; say false only when sure.
  virtual bool MayBlock() const { return true; }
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
  // True when some unary link may block (see UnaryLink::MayBlock).
  bool UnaryMayBlock() const;

  // The whole chain for one method, ending in `final`.
  UnaryNext BindUnary(UnaryServerInfo info, UnaryHandler final) const;
  StreamNext BindStream(StreamServerInfo info, StreamHandler final) const;

 private:
  std::vector<std::shared_ptr<UnaryLink>> unary_;
  std::vector<std::shared_ptr<StreamLink>> stream_;
};

}  // namespace envelope
