#include "service/observability/telemetry/jaeger_exporter.h"

#include <netdb.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/sync/mutex.h"
#include "common/text/url_redaction.h"
#include "jaeger/Agent.h"
#include "service/observability/telemetry/jaeger_spans.h"
#include "service/observability/telemetry/span_post.h"

namespace telemetry {

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::transport::TMemoryBuffer;

std::vector<jaeger::Span> JaegerSpans(const std::vector<tracing::SpanData>& spans) {
  std::vector<jaeger::Span> out;
  out.reserve(spans.size());
  for (const tracing::SpanData& s : spans) out.push_back(JaegerSpan(s));
  return out;
}

class CollectorExporter : public tracing::SpanExporter {
 public:
  CollectorExporter(std::string url, std::string service)
      : url_(std::move(url)), service_(std::move(service)) {}

  // Both members are const and the buffer is local, so concurrent exports share nothing that
  // changes and no lock is taken. Thrift reports encoding failures by exception, which is turned
  // into an error here.
  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    try {
      JaegerBatch(JaegerSpans(spans), service_).write(&protocol);
    } catch (const std::exception& e) {
      return common::Error::New(std::string("jaeger: encode batch: ") + e.what());
    }
    return PostSpans("jaeger", url_, "application/x-thrift", buffer->getBufferAsString());
  }

 private:
  const std::string url_, service_;
};

class AgentExporter : public tracing::SpanExporter {
 public:
  AgentExporter(std::string host, std::string port, std::string service)
      : host_(std::move(host)), port_(std::move(port)), service_(std::move(service)) {}
  ~AgentExporter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  common::Error Export(const std::vector<tracing::SpanData>& spans) override {
    // Held through the whole export, since Connect and Emit both use and may replace fd_. Exports
    // to the agent therefore run one after another, name lookup included.
    common::MutexLock lock(&mu_);
    if (common::Error err = Connect()) return err;
    std::vector<jaeger::Span> all = JaegerSpans(spans);
    return Emit(all, 0, all.size());
  }

 private:
  // The emitBatch call for spans [begin, end), as one datagram.
  std::string Packet(const std::vector<jaeger::Span>& spans, size_t begin, size_t end) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    jaeger::AgentClient client(std::make_shared<TCompactProtocol>(buffer));
    client.send_emitBatch(JaegerBatch({spans.begin() + static_cast<ptrdiff_t>(begin),
                                       spans.begin() + static_cast<ptrdiff_t>(end)},
                                      service_));
    return buffer->getBufferAsString();
  }

  // Sends spans [begin, end), halving the range until each part fits.
  common::Error Emit(const std::vector<jaeger::Span>& spans, size_t begin, size_t end)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // An empty batch sends nothing and is no error.
    if (begin == end) return {};
    std::string packet;
    try {
      packet = Packet(spans, begin, end);
    } catch (const std::exception& e) {
      return common::Error::New(std::string("jaeger: encode batch: ") + e.what());
    }
    if (packet.size() > kJaegerMaxPacket) {
      // A single span cannot be halved further, so it is given up with an error that names it.
      // This also ends the recursion.
      if (end - begin == 1) {
        return common::Error::New("jaeger: span \"" + spans[begin].operationName + "\" takes " +
                                  std::to_string(packet.size()) +
                                  " bytes, more than one UDP packet may hold (" +
                                  std::to_string(kJaegerMaxPacket) + ")");
      }
      // Three spans split into [0, 1) and [1, 3). The second half is tried even if the first held
      // an oversized span, and the first error is the one returned.
      size_t mid = begin + (end - begin) / 2;
      common::Error first = Emit(spans, begin, mid);
      common::Error second = Emit(spans, mid, end);
      return first ? first : second;
    }
    if (::send(fd_, packet.data(), packet.size(), 0) < 0) {
      common::Error err = common::Error::New("jaeger: send to agent " + host_ + ":" + port_ + ": " +
                                             std::strerror(errno));
      ::close(fd_);  // resolved and connected again at the next export
      fd_ = -1;
      return err;
    }
    return {};
  }

  common::Error Connect() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (fd_ >= 0) return {};
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // No address family is set in the hints, so both IPv4 and IPv6 results can come back; they are
    // tried in the order given until one connects.
    int rc = ::getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found);
    if (rc != 0) {
      return common::Error::New("jaeger: resolve agent " + host_ + ":" + port_ + ": " +
                                ::gai_strerror(rc));
    }
    std::string reason = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        reason = std::strerror(errno);
        continue;
      }
      // Connecting a UDP socket sends nothing. It fixes the peer, so that send() needs no address.
      if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        fd_ = fd;
        break;
      }
      reason = std::strerror(errno);
      ::close(fd);
    }
    ::freeaddrinfo(found);
    // With several addresses, `reason` holds the failure of the last one tried.
    if (fd_ < 0) {
      return common::Error::New("jaeger: connect to agent " + host_ + ":" + port_ + ": " + reason);
    }
    return {};
  }

  const std::string host_, port_, service_;
  common::Mutex mu_;
  int fd_ ABSL_GUARDED_BY(mu_) = -1;
};

}  // namespace

common::Result<std::unique_ptr<tracing::SpanExporter>> NewJaegerExporter(
    const std::string& endpoint, const std::string& service_name) {
  constexpr std::string_view kUdp = "udp://";
  if (endpoint.rfind(kUdp, 0) != 0) {
    return std::make_unique<CollectorExporter>(endpoint, service_name);
  }
  // udp://host:port[/...]; [v6]:port
  std::string authority = endpoint.substr(kUdp.size());
  // Without a slash find() returns npos, and substr keeps the whole text.
  authority = authority.substr(0, authority.find('/'));
  std::string host = authority, port;
  size_t colon = authority.rfind(':');
  // A ']' after the last colon means that the colon lies inside an IPv6 address: "[::1]" has no
  // port, while "[::1]:6831" splits into "[::1]" and "6831".
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) host = "localhost";
  if (port.empty()) port = "6831";
  // The limit of five digits keeps std::stoi within range, and it is not called at all unless the
  // port is made of digits. "99999" gets that far and is refused for exceeding 65535; the default
  // above has ruled out an empty port.
  bool digits = port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoi(port) == 0 || std::stoi(port) > 65535) {
    return common::Error::New("jaeger: invalid agent endpoint " + common::RedactedUrl(endpoint));
  }
  return std::make_unique<AgentExporter>(host, port, service_name);
}

}  // namespace telemetry
