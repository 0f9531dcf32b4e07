#include "cmd/action/rpc/internal/logic/curlpool.h"

#include <pthread.h>

#include <mutex>
#include <vector>

namespace logic {

namespace {

// The share object, each kind of data guarded by its own lock. Built on first
// use and kept until the process ends (exchanges may still run on other
// threads at exit).
class SharedCache {
 public:
  static CURLSH* Get() {
    static SharedCache* cache = new SharedCache();
    return cache->share_;
  }

 private:
  SharedCache() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    for (pthread_mutex_t& m : mu_) pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    pthread_mutex_lock(static_cast<SharedCache*>(self)->Mutex(data));
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    pthread_mutex_unlock(static_cast<SharedCache*>(self)->Mutex(data));
  }
  pthread_mutex_t* Mutex(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? &mu_[i] : &mu_[0];
  }

  CURLSH* share_ = nullptr;
  // Adaptive: the connection cache is held for very short spells by many
  // threads; a brief spin before sleeping avoids most futex round trips.
  pthread_mutex_t mu_[CURL_LOCK_DATA_LAST];
};

// Idle handles, most recently used first out. What curl_easy_reset keeps of
// an exchange: the attachment to the share (connections, DNS and TLS
// sessions, process-wide anyway) and curl's internal multi handle. No option,
// header list, body, method, URL or error buffer survives it, and the
// authentication state is cleared. Cookies, HSTS and alt-svc caches are never
// switched on by this client, so there is nothing of theirs to carry over;
// credentials come only from the URL of the exchange at hand, which curl
// reads afresh for every transfer.
class HandlePool {
 public:
  static HandlePool& Get() {
    static HandlePool* pool = new HandlePool();
    return *pool;
  }

  std::unique_ptr<KeptHandle> Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<KeptHandle> kept(idle_.back());
        idle_.pop_back();
        return kept;
      }
    }
    CURLSH* share = SharedCache::Get();
    auto kept = std::make_unique<KeptHandle>();
    kept->easy = curl_easy_init();
    if (kept->easy == nullptr || curl_easy_setopt(kept->easy, CURLOPT_SHARE, share) != CURLE_OK) return nullptr;
    return kept;
  }

  void Release(std::unique_ptr<KeptHandle> kept) {
    curl_easy_reset(kept->easy);
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(kept.release());
  }

 private:
  // Each idle handle holds a read buffer and the wake-up socket pair of its
  // internal multi handle; beyond this many (after a burst of concurrent
  // exchanges) a returning handle is closed.
  static constexpr std::size_t kMaxIdleHandles = 64;
  std::mutex mu_;
  std::vector<KeptHandle*> idle_;
};

}  // namespace

PooledHandle::PooledHandle() : kept_(HandlePool::Get().Acquire()) {}

PooledHandle::~PooledHandle() {
  if (kept_ != nullptr) HandlePool::Get().Release(std::move(kept_));
}

}  // namespace logic
