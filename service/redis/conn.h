// One connection to one Redis server: commands are sent in the protocol's
// request form and replies read back whole, each exchange under a deadline
// (the socket is non-blocking and every wait is a poll bounded by the
// deadline). Optionally over TLS: a host name is checked against the
// certificate's names, an IP address against its addresses. A connection
// that failed on the wire is broken and must be dropped. Not thread-safe: one
// user at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/err/error.h"
#include "service/redis/reply.h"
#include "service/redis/reply_reader.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace redis {

using Deadline = std::chrono::steady_clock::time_point;

// Kinds of failure, carried as the error's detail.
enum FailKind : long long { kTimeout = 1, kDial, kIo, kProtocol, kServer };
common::Error KindError(FailKind kind, std::string text);
// The kind's name, for the error metric's label: "timeout", "dial", "io" (the
// connection failed or closed), "protocol", "server" (an error reply) or
// "other".
const char* FailureKind(const common::Error& err);

// "redis: nil": the key or field does not exist (compare with Is()).
const common::Error& ErrNil();

class Conn {
 public:
  // Connects to `addr` (host:port) and, with `tls`, makes the TLS handshake.
  static common::Result<std::unique_ptr<Conn>> Dial(const std::string& addr, SSL_CTX* tls,
                                                    Deadline deadline);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends one command and reads its reply. An error reply is a value, not an
  // error; errors are failures of the exchange, after which broken() is true.
  // With `asking`, ASKING is sent first in the same exchange and both replies
  // are read: the result is the command's reply, or ASKING's when that is an
  // error. A reply past the reader's limits (reply_reader.h) is an error.
  common::Result<Reply> Do(const std::vector<std::string>& args, Deadline deadline,
                           bool asking = false);
  bool broken() const { return broken_; }
  const std::string& addr() const { return addr_; }

 private:
  Conn(int fd, std::string addr);
  common::Error Fail(common::Error err);
  common::Result<Reply> ReadReply(Deadline deadline);
  // One read or write of up to `n` bytes, waiting as the socket or the TLS
  // session asks; *done is the number of bytes moved.
  common::Error Transfer(bool write, char* buf, size_t n, Deadline deadline, size_t* done);
  common::Error WriteAll(const char* data, size_t n, Deadline deadline);
  // Reads what is available into the reader, waiting up to the deadline.
  common::Error ReadSome(Deadline deadline);
  // Waits until the socket is readable (POLLIN) or writable (POLLOUT).
  common::Error Wait(short events, Deadline deadline, const char* op);
  common::Error Handshake(SSL_CTX* tls, const std::string& host, Deadline deadline);

  int fd_;
  std::string addr_;
  SSL* ssl_ = nullptr;
  ReplyReader reader_;
  bool broken_ = false;
};

}  // namespace redis
