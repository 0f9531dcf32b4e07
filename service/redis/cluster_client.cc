/*
 * Sends each command to the node believed to own its key's slot and follows the redirections that
 * come back. Exec hashes the key, looks the slot up in owners_ and runs the command through that
 * node's NodePool; a failed exchange or a MOVED answer sets stale_, which makes the next keyed
 * command call Refresh first. The slot map and the pool table have separate locks, and neither is
 * held during network traffic.
 */
#include "service/redis/cluster_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "common/sync/mutex.h"

namespace redis {

namespace {

uint16_t Crc16(const char* buf, size_t len) {
  // CRC-16/XMODEM (polynomial 0x1021, initial value 0).
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    crc ^= static_cast<uint16_t>(static_cast<unsigned char>(buf[i]) << 8);
    for (int b = 0; b < 8; ++b) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<std::string> SplitSeeds(const std::string& hosts) {
  std::vector<std::string> out;
  std::stringstream ss(hosts);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    // Blank items are dropped, so "a:1, ,b:2" gives just "a:1" and "b:2".
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
  }
  return out;
}

std::string JoinHostPort(const std::string& host, int64_t port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

bool ParseRedirect(const std::string& text, int* slot, std::string* addr) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word >> *slot >> *addr)) return false;
  // Exec relies on this range check when it indexes owners_ with the slot.
  return *slot >= 0 && *slot < ClusterClient::kSlots;
}

std::vector<std::string> SlotOwners(const Reply& slots, const std::string& node) {
  std::vector<std::string> owners(ClusterClient::kSlots);
  for (const Reply& range : slots.elements) {
    // A range is first slot, last slot, then the primary as [host, port, ...]; elements after the
    // primary are ignored.
    if (range.elements.size() < 3 || range.elements[2].elements.size() < 2) continue;
    const Reply& primary = range.elements[2];
    std::string host = primary.elements[0].str;
    // An empty host means the node answering, reached at its seed address.
    std::string addr = host.empty() ? node : JoinHostPort(host, primary.elements[1].integer);
    // Only the slots that exist: a range of the whole 64-bit span must not
    // run for ever (nor past the largest integer).
    const int64_t first = std::max<int64_t>(range.elements[0].integer, 0);
    const int64_t last = std::min<int64_t>(range.elements[1].integer, ClusterClient::kSlots - 1);
    for (int64_t s = first; s <= last; ++s) owners[static_cast<size_t>(s)] = addr;
  }
  return owners;
}

// Only the first '{' and the first '}' after it count: "{u1}.a" and "{u1}.b" both hash "u1" and
// share a slot, while "{}x" and "a{b" are hashed whole.
int KeySlot(const std::string& key) {
  size_t open = key.find('{');
  if (open != std::string::npos) {
    size_t close = key.find('}', open + 1);
    if (close != std::string::npos && close > open + 1) {
      return Crc16(key.data() + open + 1, close - open - 1) % ClusterClient::kSlots;
    }
  }
  return Crc16(key.data(), key.size()) % ClusterClient::kSlots;
}

// owners_ starts as kSlots empty strings, so Owner can index it before the first Refresh; empty
// means the owner is unknown.
ClusterClient::ClusterClient(Options options, std::shared_ptr<SSL_CTX> tls)
    : Client(options), tls_(std::move(tls)), seeds_(SplitSeeds(options.Host)), owners_(kSlots) {}

std::shared_ptr<NodePool> ClusterClient::Pool(const std::string& addr) {
  std::shared_ptr<NodePool> closed;  // closed once the lock is let go
  common::MutexLock lock(&pools_mu_);
  auto it = pools_.find(addr);
  if (it == pools_.end()) {
    // With a limit of 2 and pools last used at 5 and 9, a third address evicts the one at 5. A
    // MaxNodes of 0 counts as 1.
    if (!pools_.empty() && pools_.size() >= std::max<size_t>(options().MaxNodes, 1)) {
      auto oldest = std::min_element(
          pools_.begin(), pools_.end(),
          [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      closed = std::move(oldest->second.pool);
      pools_.erase(oldest);
    }
    // The pool borrows the raw SSL_CTX pointer, so tls_ has to outlive it.
    auto pool = std::make_shared<NodePool>(addr, options().Pass, tls_.get(), options().PoolSize);
    it = pools_.emplace(addr, PoolEntry{std::move(pool), 0}).first;
  }
  // The counter grows under the lock, so no two entries tie. The returned shared_ptr keeps the
  // pool alive for its caller even if it is evicted meanwhile.
  it->second.used = ++handed_out_;
  return it->second.pool;
}

void ClusterClient::Prune(const std::vector<std::string>& owners) {
  std::unordered_set<std::string> keep(owners.begin(), owners.end());
  keep.insert(seeds_.begin(), seeds_.end());
  std::vector<std::shared_ptr<NodePool>> closed;  // closed once the lock is let go
  common::MutexLock lock(&pools_mu_);
  for (auto it = pools_.begin(); it != pools_.end();) {
    if (keep.count(it->first) != 0) {
      ++it;
      continue;
    }
    closed.push_back(std::move(it->second.pool));
    it = pools_.erase(it);
  }
}

size_t ClusterClient::pool_count() {
  common::MutexLock lock(&pools_mu_);
  return pools_.size();
}

// Returns a copy, since the map may be replaced as soon as the lock is released.
std::string ClusterClient::Owner(int slot) const {
  common::ReaderMutexLock lock(&map_mu_);
  return owners_[static_cast<size_t>(slot)];
}

common::Error ClusterClient::Refresh(Deadline deadline) {
  // Seeds are tried first, then other pooled servers. Addresses are copied out because Pool takes
  // pools_mu_ itself.
  std::vector<std::string> nodes = seeds_;
  {
    common::MutexLock lock(&pools_mu_);
    for (const auto& [addr, pool] : pools_) {
      if (std::find(nodes.begin(), nodes.end(), addr) == nodes.end()) nodes.push_back(addr);
    }
  }
  common::Error last = common::Error::New("redis: no cluster node");
  for (const std::string& node : nodes) {
    common::Result<Reply> r = Pool(node)->Do({"CLUSTER", "SLOTS"}, deadline);
    if (!r.ok()) {
      last = r.error();
      // The deadline is shared by all the nodes, so once it has passed the rest would time out
      // too.
      if (r.error().detail() == std::optional<long long>(kTimeout)) break;
      continue;
    }
    if (r->type == Reply::Type::kError) {
      last = KindError(kServer, r->str);
      continue;
    }
    std::vector<std::string> owners = SlotOwners(*r, node);
    // Runs before map_mu_ is taken, so the two locks are never nested.
    Prune(owners);
    common::WriterMutexLock lock(&map_mu_);
    owners_ = std::move(owners);
    stale_ = false;
    return {};
  }
  return last;
}

common::Result<Reply> ClusterClient::Exec(const std::vector<std::string>& args, Deadline deadline) {
  if (seeds_.empty()) return KindError(kDial, "redis: no cluster node");
  // The second argument is taken as the key; -1 marks a command without one.
  int slot = args.size() > 1 ? KeySlot(args[1]) : -1;
  if (slot >= 0 && stale_) {
    // A failed refresh is tolerated while the old map still names an owner, as a redirection can
    // correct it.
    if (common::Error err = Refresh(deadline); err && Owner(slot).empty()) return err;
  }
  std::string addr = slot >= 0 ? Owner(slot) : seeds_.front();
  if (addr.empty()) addr = seeds_.front();
  bool asking = false;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    common::Result<Reply> r = Pool(addr)->Do(args, deadline, asking);
    // ASKING covers a single command, so a further hop must not repeat it unless told to.
    asking = false;
    if (!r.ok()) {
      stale_ = true;  // the node may have failed over
      return r;
    }
    if (r->type != Reply::Type::kError) return r;
    const std::string& text = r->str;
    int moved_slot = 0;
    std::string target;
    if (text.rfind("MOVED ", 0) == 0 && ParseRedirect(text, &moved_slot, &target)) {
      {
        common::WriterMutexLock lock(&map_mu_);
        owners_[static_cast<size_t>(moved_slot)] = target;
      }
      // Other slots may have moved as well, so the next keyed command rereads the map; this one
      // goes straight on to the target.
      stale_ = true;
      addr = target;
      continue;
    }
    // An ASK leaves the map alone: the slot still belongs to the node that answered.
    if (text.rfind("ASK ", 0) == 0 && ParseRedirect(text, &moved_slot, &target)) {
      addr = target;
      asking = true;
      continue;
    }
    return r;
  }
  return KindError(kProtocol, "redis: too many cluster redirections");
}

}  // namespace redis
