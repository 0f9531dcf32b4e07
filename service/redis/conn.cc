/*
 * Opens a non-blocking connection to a Redis server, optionally under TLS, and exchanges commands
 * for replies on it. Do formats the request and sends it with WriteAll, then ReadReply alternates
 * between asking reader_ for a whole reply and feeding it more bytes through ReadSome. Both
 * directions go through Transfer, which tries the operation first and calls Wait only when it
 * would block. A failed write or read sets broken_, after which Do refuses further commands.
 */
#include "service/redis/conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <hiredis/hiredis.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace redis {

namespace {

// Rounds up so that poll does not wake just before the deadline: 2.5 ms left is cut to 2 and
// returned as 3. Less than a whole millisecond gives 0, a poll that does not wait, and the cap
// keeps the value within an int.
int RemainingMillis(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30));
}

// "host:port" -> host, port; "[::1]:6379" -> "::1", "6379".
bool SplitAddr(const std::string& addr, std::string* host, std::string* port) {
  // The last colon is the separator, because an IPv6 host contains colons of its own.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  *host = addr.substr(0, colon);
  *port = addr.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  return !port->empty();
}

bool IsIpLiteral(const std::string& host) {
  // Sized for IPv6, the larger of the two forms; the parsed bytes are not used.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string Lower(const char* s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

common::Error KindError(FailKind kind, std::string text) {
  return common::Error::WithDetail(std::move(text), kind);
}

const common::Error& ErrNil() {
  static const common::Error e = common::Error::New("redis: nil");
  return e;
}

const char* FailureKind(const common::Error& err) {
  // The kinds start at 1, so an error without a detail becomes 0 and falls through to "other".
  switch (err.detail().value_or(0)) {
    case kTimeout:
      return "timeout";
    case kDial:
      return "dial";
    case kIo:
      return "io";
    case kProtocol:
      return "protocol";
    case kServer:
      return "server";
    default:
      return "other";
  }
}

Conn::Conn(int fd, std::string addr) : fd_(fd), addr_(std::move(addr)) {}

// The session goes before the descriptor it uses. SSL_set_fd does not hand over the descriptor, so
// it is closed here.
Conn::~Conn() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

common::Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& addr, SSL_CTX* tls,
                                                 Deadline deadline) {
  std::string host, port;
  if (!SplitAddr(addr, &host, &port)) {
    return KindError(kDial, fmt::format("dial tcp {}: missing port in address", addr));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    return KindError(kDial,
                     fmt::format("dial tcp {}: lookup {}: {}", addr, host, gai_strerror(rc)));
  }
  common::Error last;
  // Addresses are tried in turn under the one deadline, and if none succeeds the last error is
  // returned.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = KindError(kDial, fmt::format("dial tcp {}: socket: {}", addr, Lower(strerror(errno))));
      continue;
    }
    // The Conn owns the descriptor from here on, so each later continue or break closes it.
    std::unique_ptr<Conn> c(new Conn(fd, addr));
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last =
          KindError(kDial, fmt::format("dial tcp {}: connect: {}", addr, Lower(strerror(errno))));
      continue;
    }
    // A non-blocking connect reports completion, good or bad, by making the socket writable;
    // SO_ERROR then tells which it was.
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, RemainingMillis(deadline));
    if (n == 0) {
      last = KindError(kTimeout, fmt::format("dial tcp {}: i/o timeout", addr));
      break;
    }
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      // errno matters only when poll or getsockopt itself failed and left soerr at 0.
      last = KindError(kDial, fmt::format("dial tcp {}: connect: {}", addr,
                                          Lower(strerror(soerr != 0 ? soerr : errno))));
      continue;
    }
    // Sends small requests at once instead of letting the kernel hold them back to be merged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls != nullptr) {
      // Unlike a refused connection, a failed handshake ends the search, and the remaining
      // addresses are not tried.
      if (common::Error err = c->Handshake(tls, host, deadline)) {
        last = err;
        break;
      }
    }
    freeaddrinfo(list);
    return c;
  }
  freeaddrinfo(list);
  if (!last) last = KindError(kDial, fmt::format("dial tcp {}: no address", addr));
  return last;
}

// The session is stored in ssl_ straight away, so the destructor frees it whichever way the
// handshake ends.
common::Error Conn::Handshake(SSL_CTX* tls, const std::string& host, Deadline deadline) {
  ssl_ = SSL_new(tls);
  if (ssl_ == nullptr) return KindError(kDial, "tls: cannot create a session");
  SSL_set_fd(ssl_, fd_);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
  if (IsIpLiteral(host)) {
    // An address is matched against the certificate's IP addresses only, and
    // is not a server name to send.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
      return KindError(kDial, "tls: bad server address " + host);
    }
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    // Accepts "*.example.com" in a certificate but not a partial label such as "w*.example.com".
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      return KindError(kDial, "tls: bad server name " + host);
    }
  }
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, where a leftover entry would be
    // mistaken for a failure of this call.
    ERR_clear_error();
    int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    int e = SSL_get_error(ssl_, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (common::Error err =
              Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline, "tls handshake")) {
        return err;
      }
      continue;
    }
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    // A certificate problem has its own result code, which says more than the general handshake
    // error in buf.
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      return KindError(kDial, fmt::format("tls: {}", X509_verify_cert_error_string(verify)));
    }
    return KindError(kDial, fmt::format("tls: handshake failed: {}", buf));
  }
}

// After a failed exchange the position in the reply stream is unknown, and reuse could pair a
// command with another's reply. NodePool::Give reads the flag and drops the connection.
common::Error Conn::Fail(common::Error err) {
  broken_ = true;
  return err;
}

common::Error Conn::Wait(short events, Deadline deadline, const char* op) {
  for (;;) {
    // The time left is worked out afresh on each pass, so interrupted polls do not extend the
    // deadline.
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, RemainingMillis(deadline));
    // poll also returns a positive count for an error or hang-up; the read or write that follows
    // reports it.
    if (n > 0) return {};
    if (n == 0) return KindError(kTimeout, fmt::format("{} tcp {}: i/o timeout", op, addr_));
    if (errno != EINTR) {
      return KindError(kIo, fmt::format("{} tcp {}: {}", op, addr_, Lower(strerror(errno))));
    }
  }
}

common::Error Conn::Transfer(bool write, char* buf, size_t n, Deadline deadline, size_t* done) {
  const char* op = write ? "write" : "read";
  for (;;) {
    short wait_for;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // OpenSSL wants a blocked write repeated with the same arguments, and the loop does so
      // because buf and n do not change.
      int rc = write ? SSL_write(ssl_, buf, static_cast<int>(n))
                     : SSL_read(ssl_, buf, static_cast<int>(n));
      if (rc > 0) {
        *done = static_cast<size_t>(rc);
        return {};
      }
      int e = SSL_get_error(ssl_, rc);
      if (e == SSL_ERROR_ZERO_RETURN) return KindError(kIo, "EOF");
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        return KindError(kIo, fmt::format("{} tcp {}: tls {} failed", op, addr_, op));
      }
      // The direction comes from the session, not from `write`: TLS may need to read before it can
      // write, and the reverse.
      wait_for = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // could end the process.
      ssize_t rc = write ? ::send(fd_, buf, n, MSG_NOSIGNAL) : ::recv(fd_, buf, n, 0);
      if (rc > 0) {
        *done = static_cast<size_t>(rc);
        return {};
      }
      if (rc == 0 && !write) return KindError(kIo, "EOF");
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return KindError(kIo, fmt::format("{} tcp {}: {}", op, addr_, Lower(strerror(errno))));
      }
      wait_for = write ? POLLOUT : POLLIN;
    }
    if (common::Error err = Wait(wait_for, deadline, op)) return err;
  }
}

common::Error Conn::WriteAll(const char* data, size_t n, Deadline deadline) {
  while (n > 0) {
    size_t w = 0;
    // Dropping const is allowed because Transfer only reads from buf when writing. If 4 of 10
    // bytes go out, the next pass sends the 6 from data + 4.
    if (common::Error err = Transfer(true, const_cast<char*>(data), n, deadline, &w)) return err;
    data += w;
    n -= w;
  }
  return {};
}

common::Error Conn::ReadSome(Deadline deadline) {
  char buf[16384];
  size_t r = 0;
  if (common::Error err = Transfer(false, buf, sizeof buf, deadline, &r)) return err;
  return reader_.Feed(buf, r);
}

common::Result<Reply> Conn::Do(const std::vector<std::string>& args, Deadline deadline,
                               bool asking) {
  if (broken_) return KindError(kIo, "redis: client is closed");
  std::string request;
  // ASKING is put in the same buffer as the command, so the two travel together without an extra
  // round trip.
  if (asking) request = "*1\r\n$6\r\nASKING\r\n";
  // Pointers and lengths are passed side by side so that arguments may contain zero bytes; the
  // pointers borrow from args.
  std::vector<const char*> argv;
  std::vector<size_t> lens;
  for (const std::string& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* cmd = nullptr;
  int len = redisFormatCommandArgv(&cmd, static_cast<int>(argv.size()), argv.data(), lens.data());
  // Nothing has been sent yet, so the connection stays usable and Fail is not called.
  if (len < 0) return KindError(kProtocol, "redis: cannot format the command");
  request.append(cmd, static_cast<size_t>(len));
  redisFreeCommand(cmd);
  if (common::Error err = WriteAll(request.data(), request.size(), deadline)) {
    return Fail(err);
  }
  if (asking) {
    // Both replies are read whatever ASKING answered: one left unread would
    // be taken for the reply of the connection's next command.
    common::Result<Reply> first = ReadReply(deadline);
    if (!first.ok()) return first;
    common::Result<Reply> reply = ReadReply(deadline);
    if (reply.ok() && first->type == Reply::Type::kError) return first;
    return reply;
  }
  return ReadReply(deadline);
}

common::Result<Reply> Conn::ReadReply(Deadline deadline) {
  for (;;) {
    Reply reply;
    bool got = false;
    // The reader is asked before the socket: one read may have brought both the ASKING reply and
    // the command's, and waiting for more bytes would then run into the deadline.
    if (common::Error err = reader_.Next(&reply, &got)) return Fail(err);
    if (got) return reply;
    if (common::Error e = ReadSome(deadline)) return Fail(e);
  }
}

}  // namespace redis
