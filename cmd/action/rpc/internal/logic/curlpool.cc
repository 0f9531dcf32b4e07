#include "cmd/action/rpc/internal/logic/curlpool.h"

#include <algorithm>
#include <utility>

#include "common/sync/mutex.h"

namespace logic {

namespace {

// Names the calling thread.
const void* ThisThread() {
  thread_local char tag;
  return &tag;
}

// Closes handles (and with them their connections) outside the pool's lock.
void CloseAll(const std::vector<KeptHandle*>& doomed) {
  for (KeptHandle* kept : doomed) delete kept;
}

}  // namespace

HandlePool::HandlePool(HandlePoolLimits limits, NowFn now) : limits_(limits), now_(now) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

HandlePool::~HandlePool() {
  for (auto& [origin, list] : idle_) CloseAll(list);
}

HandlePool& HandlePool::Process() {
  static HandlePool* pool = new HandlePool();
  return *pool;
}

// What curl_easy_reset keeps of an exchange: the handle's own caches
// (connections, resolved names, TLS sessions) and its internal multi handle.
// No option, header list, body, method, URL or error buffer survives it, and
// the authentication state is cleared. Cookies, HSTS and alt-svc caches are
// never switched on by this client, so there is nothing of theirs to carry
// over; credentials come only from the URL of the exchange at hand, which
// curl reads afresh for every transfer.
std::unique_ptr<KeptHandle> HandlePool::Acquire(const std::string& origin) {
  const Clock::time_point now = now_();
  std::unique_ptr<KeptHandle> kept;
  std::vector<KeptHandle*> stale;
  {
    common::MutexLock lock(&mu_);
    auto it = idle_.find(origin);
    if (it != idle_.end() && !it->second.empty()) {
      IdleList& list = it->second;
      if (now - list.back()->last_used <= limits_.max_idle_time) {
        auto mine = std::find_if(list.rbegin(), list.rend(),
                                 [&](KeptHandle* k) { return k->last_thread == ThisThread(); });
        auto pick = (mine != list.rend() && now - (*mine)->last_used <= limits_.max_idle_time)
                        ? std::prev(mine.base())
                        : std::prev(list.end());
        kept.reset(*pick);
        list.erase(pick);
        --total_;
      } else {  // the most recent is too old, so all of them are
        stale.swap(list);
        total_ -= stale.size();
      }
    }
  }
  CloseAll(stale);
  if (kept != nullptr) return kept;
  kept = std::make_unique<KeptHandle>();
  kept->easy = curl_easy_init();
  if (kept->easy == nullptr) return nullptr;
  kept->origin = origin;
  return kept;
}

void HandlePool::Release(std::unique_ptr<KeptHandle> kept) {
  curl_easy_reset(kept->easy);
  const Clock::time_point now = now_();
  kept->last_used = now;
  kept->last_thread = ThisThread();
  std::vector<KeptHandle*> doomed;
  {
    common::MutexLock lock(&mu_);
    IdleList& list = idle_[kept->origin];
    list.push_back(kept.release());
    ++total_;
    if (list.size() > limits_.max_idle_per_origin) {
      doomed.push_back(list.front());
      list.erase(list.begin());
      --total_;
    }
    TrimLocked(now, &doomed);
  }
  CloseAll(doomed);
}

void HandlePool::TrimLocked(Clock::time_point now, std::vector<KeptHandle*>* doomed) {
  if (now - last_sweep_ >= std::chrono::seconds(1)) {
    last_sweep_ = now;
    for (auto it = idle_.begin(); it != idle_.end();) {
      IdleList& list = it->second;
      auto fresh = std::find_if(list.begin(), list.end(), [&](KeptHandle* k) {
        return now - k->last_used <= limits_.max_idle_time;
      });
      doomed->insert(doomed->end(), list.begin(), fresh);
      total_ -= static_cast<std::size_t>(fresh - list.begin());
      list.erase(list.begin(), fresh);
      it = list.empty() ? idle_.erase(it) : std::next(it);
    }
  }
  while (total_ > limits_.max_idle) {
    IdleList* oldest = nullptr;
    for (auto& [origin, list] : idle_) {
      if (!list.empty() &&
          (oldest == nullptr || list.front()->last_used < oldest->front()->last_used)) {
        oldest = &list;
      }
    }
    doomed->push_back(oldest->front());
    oldest->erase(oldest->begin());
    --total_;
  }
}

std::size_t HandlePool::idle() const {
  common::MutexLock lock(&mu_);
  return total_;
}

PooledHandle::PooledHandle(const std::string& origin)
    : kept_(HandlePool::Process().Acquire(origin)) {}

PooledHandle::~PooledHandle() {
  if (kept_ != nullptr) HandlePool::Process().Release(std::move(kept_));
}

}  // namespace logic
