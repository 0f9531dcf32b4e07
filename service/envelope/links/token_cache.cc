#include "service/envelope/links/token_cache.h"

#include "common/sync/mutex.h"

namespace envelope {
namespace {

// Every this many entries, Put sweeps out the expired ones first: the map
// then never holds more than this many entries of apps that stopped calling.
constexpr size_t kSweepEvery = 1024;

}  // namespace

std::optional<std::string> TokenCache::Get(const std::string& app,
                                           std::chrono::steady_clock::time_point now) {
  common::MutexLock lock(&mu_);
  auto it = entries_.find(app);
  if (it == entries_.end()) return std::nullopt;
  if (now >= it->second.expires) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.token;
}

void TokenCache::Put(const std::string& app, std::string token,
                     std::chrono::steady_clock::time_point now) {
  common::MutexLock lock(&mu_);
  // Expired entries of apps no longer calling are swept now and then.
  if (entries_.size() >= kSweepEvery && entries_.size() % kSweepEvery == 0) {
    std::erase_if(entries_, [now](const auto& e) { return now >= e.second.expires; });
  }
  entries_[app] = Entry{std::move(token), now + kTtl};
}

}  // namespace envelope
