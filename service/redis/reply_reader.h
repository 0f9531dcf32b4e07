// Decodes the replies a Redis server sends, from bytes fed in any pieces (the
// protocol's reply form, as hiredis reads it). What one reply may hold is
// bounded (ReplyLimits): a longer string, a longer array or a reply growing
// past its size is a protocol error, refused before more is taken in for it.
// Not thread-safe: one user at a time.
#pragma once

#include <cstddef>
#include <string>

#include "common/err/error.h"
#include "service/redis/reply.h"

struct redisReader;

namespace redis {

// The client's replies are short: a token, a status, a slot map of a few
// ranges.
struct ReplyLimits {
  size_t max_string = 64 << 10;  // bytes of one string, status or error
  int max_array = 1 << 16;       // elements of one array
  // Bytes one reply holds while it is read: its bytes received and not yet
  // decoded, and what its decoded parts take.
  size_t max_reply = 1 << 20;
};

class ReplyReader {
 public:
  explicit ReplyReader(ReplyLimits limits = {});
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Adds received bytes. Fails with "redis: protocol error: ..." when the
  // reader is already broken or the reply being read would grow past
  // max_reply; the reader is broken after that.
  common::Error Feed(const char* data, size_t n);
  // The next whole reply into *out, with *got true; *got false when more bytes
  // are needed. Malformed data or a reply past the limits fails with
  // "redis: protocol error: ...", after which the reader is broken.
  common::Error Next(Reply* out, bool* got);

  // What hiredis's object functions count against the limits.
  struct Budget {
    ReplyLimits limits;
    size_t used = 0;      // bytes taken by the decoded parts of the reply being read
    std::string refusal;  // why a reply was refused; empty while none was
  };

 private:
  common::Error ProtocolError() const;

  redisReader* reader_;
  Budget budget_;
};

}  // namespace redis
