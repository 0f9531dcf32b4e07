// Decodes the replies a Redis server sends, from bytes fed in any pieces (the
// protocol's reply form, as hiredis reads it). An array claiming more than
// 65,536 elements is a protocol error, refused before anything is allocated
// for it. Not thread-safe: one user at a time.
#pragma once

#include <cstddef>

#include "common/err/error.h"
#include "service/redis/reply.h"

struct redisReader;

namespace redis {

class ReplyReader {
 public:
  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Adds received bytes. Fails with "redis: protocol error: ..." when the
  // reader is already broken or cannot take them.
  common::Error Feed(const char* data, size_t n);
  // The next whole reply into *out, with *got true; *got false when more bytes
  // are needed. Malformed data fails with "redis: protocol error: ...", after
  // which the reader is broken.
  common::Error Next(Reply* out, bool* got);

 private:
  common::Error ProtocolError() const;

  redisReader* reader_;
  int refused_array_ = 0;  // the length of an array refused as too long
};

}  // namespace redis
