// What the Redis client does with the bytes a server sends: replies decoded
// from pieces of any size and kept within the reader's limits, an error reply
// read as a cluster redirection, any reply read as a CLUSTER SLOTS slot map.
// Input: a first byte giving the piece size (1 + byte % 64), then the
// server's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/redis/cluster_client.h"
#include "service/redis/reply_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const char* p = reinterpret_cast<const char*>(data + 1);
  size_t left = size - 1;
  redis::ReplyReader reader;
  int maps = 0;
  while (left > 0) {
    size_t n = left < piece ? left : piece;
    if (reader.Feed(p, n)) return 0;
    p += n;
    left -= n;
    for (;;) {
      redis::Reply reply;
      bool got = false;
      if (common::Error err = reader.Next(&reply, &got)) {
        if (err.text().empty()) std::abort();
        return 0;
      }
      if (!got) break;
      if (reply.str.size() > redis::ReplyLimits().max_string) std::abort();
      if (reply.type == redis::Reply::Type::kError) {
        int slot = 0;
        std::string addr;
        if (redis::ParseRedirect(reply.str, &slot, &addr) &&
            (slot < 0 || slot >= redis::ClusterClient::kSlots))
          std::abort();
      }
      // A slot map is built for every slot, so only a few arrays per input
      // are read as one (the client reads only CLUSTER SLOTS replies so).
      if (reply.type == redis::Reply::Type::kArray && ++maps <= 4 &&
          redis::SlotOwners(reply, "seed:6379").size() != redis::ClusterClient::kSlots)
        std::abort();
    }
  }
  return 0;
}
