// The client of a Redis cluster (`Type` "cluster"): `Host` names one or more
// seed nodes separated by commas. The slot map is read with CLUSTER SLOTS at
// the first command and again after a redirection or a failed node; a MOVED
// answer sends the command to the named node (and updates the map), an ASK
// answer sends it there once, preceded by ASKING. Commands go to the
// primary of their key's slot; commands without a key to any seed.
// At most `MaxNodes` servers have a pool: making room for another closes the
// pool used least recently, and a new slot map closes the pools of servers it
// no longer names (seeds aside). A closed pool's connections in use close as
// their commands end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/sync/mutex.h"
#include "service/redis/client.h"
#include "service/redis/node_pool.h"

namespace redis {

// The cluster slot of a key (CRC16 of the key, or of its {hash tag}, mod 16384).
int KeySlot(const std::string& key);

// "MOVED 3999 127.0.0.1:6381" (or ASK) -> slot and address; false when malformed.
bool ParseRedirect(const std::string& text, int* slot, std::string* addr);

// The primary's address of every slot from a CLUSTER SLOTS reply sent by
// `node` (empty for a slot no range names). Malformed ranges are skipped.
std::vector<std::string> SlotOwners(const Reply& slots, const std::string& node);

class ClusterClient : public Client {
 public:
  static constexpr int kSlots = 16384;
  static constexpr int kMaxRedirects = 5;

  ClusterClient(Options options, std::shared_ptr<SSL_CTX> tls);

  // Servers with a pool, for tests.
  size_t pool_count();

 protected:
  common::Result<Reply> Exec(const std::vector<std::string>& args, Deadline deadline) override;

 private:
  struct PoolEntry {
    std::shared_ptr<NodePool> pool;
    uint64_t used = 0;  // when it was last handed out, in hand-outs
  };
  std::shared_ptr<NodePool> Pool(const std::string& addr);
  // Closes the pools of servers that are neither seeds nor in `owners`.
  void Prune(const std::vector<std::string>& owners);
  // Reads the slot map from the first node that answers.
  common::Error Refresh(Deadline deadline);
  std::string Owner(int slot) const;

  std::shared_ptr<SSL_CTX> tls_;
  std::vector<std::string> seeds_;
  common::Mutex pools_mu_;
  std::map<std::string, PoolEntry> pools_ ABSL_GUARDED_BY(pools_mu_);
  uint64_t handed_out_ ABSL_GUARDED_BY(pools_mu_) = 0;
  mutable common::SharedMutex map_mu_;
  // Slot -> address of its primary.
  std::vector<std::string> owners_ ABSL_GUARDED_BY(map_mu_);
  std::atomic<bool> stale_{true};
};

}  // namespace redis
