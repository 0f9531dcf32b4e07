/*
 * Opens a server span for each call from the parent and baggage in its metadata, and closes it
 * with the call's outcome. A unary call ends its span in the completion callback, which shares
 * ownership of it because the answer may come after Intercept has returned. A stream ends its span
 * once the handler returns, with TracedStream adding the message events in between. The context
 * from StartServerSpan goes inward even when no span object comes back; attributes and events are
 * then skipped.
 */
#include "service/envelope/links/tracing_link.h"

#include <atomic>
#include <string_view>

#include "service/envelope/links/call_code.h"
#include "service/observability/tracing/tracer.h"

namespace envelope {

namespace {

using tracing::Attribute;
using tracing::Span;

// "/action.Action/Ping" -> "action.Action/Ping"
std::string_view SpanName(std::string_view method) {
  if (!method.empty() && method[0] == '/') method.remove_prefix(1);
  return method;
}

void AddCallAttributes(Span& span, std::string_view method, std::string_view peer) {
  std::string_view name = SpanName(method);
  size_t slash = name.rfind('/');
  span.SetAttribute("rpc.system", std::string("grpc"));
  // "/action.Action/Ping" gives service "action.Action" and method "Ping"; a name with no inner
  // slash gets neither attribute.
  if (slash != std::string_view::npos) {
    span.SetAttribute("rpc.service", std::string(name.substr(0, slash)));
    span.SetAttribute("rpc.method", std::string(name.substr(slash + 1)));
  }
  // host:port, [v6]:port
  size_t colon = peer.rfind(':');
  if (colon == std::string_view::npos) return;
  std::string_view host = peer.substr(0, colon), port = peer.substr(colon + 1);
  // "[::1]:5000" splits at its last colon into "[::1]" and "5000", and the brackets come off to
  // leave "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (port.empty()) return;
  // A tail that is not all digits means the peer is not host:port. Both attributes are set only
  // after this check, so a span never holds one without the other.
  for (char c : port) {
    if (c < '0' || c > '9') return;
  }
  // An empty host, as in ":8080", is recorded as the loopback address.
  span.SetAttribute("net.peer.ip", std::string(host.empty() ? "127.0.0.1" : host));
  span.SetAttribute("net.peer.port", std::string(port));
}

// The call's context carrying the caller's baggage, when it sent any.
common::Context WithCallerBaggage(const common::Context& ctx) {
  tracing::Baggage baggage = tracing::ExtractBaggage(ctx.info().metadata);
  return baggage.empty() ? ctx : ctx.WithBaggage(std::move(baggage));
}

void AddMessageEvent(Span& span, const char* type, int64_t id, int64_t size) {
  span.AddEvent("message", {{"message.type", std::string(type)},
                            {"message.id", id},
                            {"message.uncompressed_size", size}});
}

// Bytes a protobuf varint takes, at seven bits each: 127 needs 1, 128 needs 2, and 300 needs 2,
// since 300 >> 7 is 2 and the loop stops. Zero still takes one byte.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// The encoded size of the status the peer receives (code and message).
int64_t StatusSize(grpc::StatusCode code, const std::string& message) {
  size_t n = 0;
  // Fields at their default value are left out, and each present one adds a one-byte tag. Code 5
  // with the message "gone" gives (1 + 1) + (1 + 1 + 4) = 8.
  if (code != grpc::StatusCode::OK) n += 1 + VarintSize(static_cast<uint64_t>(code));
  if (!message.empty()) n += 1 + VarintSize(message.size()) + message.size();
  return static_cast<int64_t>(n);
}

// The outcome's status rules (`has_response` only matters without an error).
void EndWith(Span& span, const common::Error& err, bool has_response, bool sent_event) {
  if (!err && has_response) {
    span.SetAttribute("rpc.grpc.status_code", int64_t{0});
  } else if (!err || err.status_code()) {
    // Also reached without an error when there is no response: such a call is closed as failed,
    // with the code CallCode chooses.
    grpc::StatusCode code = CallCode(err, has_response);
    span.SetStatus(tracing::StatusCode::kError, err.text());
    span.SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(code));
    if (sent_event) AddMessageEvent(span, "SENT", 1, StatusSize(code, err.text()));
  } else {
    // An error without a status code leaves only its text on the span, with no numeric code and no
    // SENT event.
    span.SetStatus(tracing::StatusCode::kError, err.text());
  }
  span.End();
}

// The stream as the handler sees it: the context carries the span, and every
// message received or sent adds an event.
class TracedStream final : public ServerStream {
 public:
  // `inner` and `span` are borrowed and must outlive this object. A null `span` turns it into a
  // plain pass-through with a different context.
  TracedStream(ServerStream& inner, common::Context ctx, Span* span)
      : inner_(inner), ctx_(std::move(ctx)), span_(span) {}
  const common::Context& context() const override { return ctx_; }
  common::Error RecvMsg(google::protobuf::Message* m) override {
    common::Error err = inner_.RecvMsg(m);
    // The number advances only on success, so the end of the stream or a failed read uses none up.
    if (!err && span_ != nullptr) {
      AddMessageEvent(*span_, "RECEIVED", ++received_, static_cast<int64_t>(m->ByteSizeLong()));
    }
    return err;
  }
  common::Error SendMsg(const google::protobuf::Message& m) override {
    common::Error err = inner_.SendMsg(m);
    if (!err && span_ != nullptr) {
      AddMessageEvent(*span_, "SENT", ++sent_, static_cast<int64_t>(m.ByteSizeLong()));
    }
    return err;
  }

 private:
  ServerStream& inner_;
  common::Context ctx_;
  Span* span_;
  std::atomic<int64_t> received_{0}, sent_{0};
};

}  // namespace

void TracingLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                            const UnaryServerInfo& info, const UnaryNext& next, UnaryDone done) {
  tracing::StartedSpan started =
      tracing::StartServerSpan(WithCallerBaggage(ctx), tracing::ExtractParent(ctx.info().metadata),
                               SpanName(info.full_method));
  if (!started.span) return next(started.ctx, req, std::move(done));
  std::shared_ptr<Span> span = std::move(started.span);
  AddCallAttributes(*span, info.full_method, ctx.info().peer);
  AddMessageEvent(*span, "RECEIVED", 1, req ? static_cast<int64_t>(req->ByteSizeLong()) : 0);
  // A fault passing through ends the span as it is.
  next(started.ctx, req, UnaryDone([span, done = std::move(done)](UnaryResult result) {
         if (result.fault) {
           span->End();
         } else {
           // The message event has to come before EndWith, which ends the span.
           if (!result.err && result.response) {
             AddMessageEvent(*span, "SENT", 1,
                             static_cast<int64_t>(result.response->ByteSizeLong()));
           }
           EndWith(*span, result.err, result.response != nullptr, true);
         }
         done(std::move(result));
       }));
}

common::Error TracingLink::Intercept(ServerStream& stream, const StreamServerInfo& info,
                                     const StreamNext& next) {
  const common::Context& ctx = stream.context();
  tracing::StartedSpan started =
      tracing::StartServerSpan(WithCallerBaggage(ctx), tracing::ExtractParent(ctx.info().metadata),
                               SpanName(info.full_method));
  if (started.span) AddCallAttributes(*started.span, info.full_method, ctx.info().peer);
  TracedStream traced(stream, started.ctx, started.span.get());
  common::Error err = next(traced);
  // A stream has no single response, so true makes one without an error end with code 0; false
  // leaves out the SENT event for the status, so only stream messages are counted.
  if (started.span) EndWith(*started.span, err, true, false);
  return err;
}

}  // namespace envelope
