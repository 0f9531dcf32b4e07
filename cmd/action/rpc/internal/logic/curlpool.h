// Process-wide pool of idle libcurl easy handles of the log service client,
// grouped by origin (scheme, host and port of the URL an exchange starts
// with). Each handle keeps its own few keep-alive connections, so taking an
// idle handle of an origin reuses its connection; no curl share object and no
// lock of curl's own sit on the path of an exchange. A handle is reset
// (curl_easy_reset) the moment its exchange ends and leaves the pool in the
// state of a new one.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sync/mutex.h"

namespace logic {

// Keep-alive connections one handle may keep; two, so that an exchange
// redirected to another origin keeps both of its connections, and no more,
// so that redirects cannot make one handle hoard connections.
inline constexpr long kConnectionsPerHandle = 2;

// Bounds of the process-wide pool.
inline constexpr std::size_t kMaxIdleHandles = 64;
inline constexpr std::size_t kMaxIdleHandlesPerOrigin = 32;
// A handle idle longer than this is closed rather than used again. Steady
// traffic keeps reusing the most recent handles; the extra ones a peak of
// concurrent exchanges opened, with their buffers and connections, are
// closed soon after it.
inline constexpr std::chrono::seconds kMaxIdleTime{15};

struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// An easy handle with the header list of its last exchange. The list depends
// only on the header lines it was built from (kept beside it), so a later
// exchange with the same lines may use it again; curl reads it without
// changing it. Destroying the handle closes its connections.
struct KeptHandle {
  KeptHandle() = default;
  KeptHandle(const KeptHandle&) = delete;
  KeptHandle& operator=(const KeptHandle&) = delete;
  ~KeptHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  CURL* easy = nullptr;
  std::string origin;
  std::chrono::steady_clock::time_point last_used;
  // The thread of its last exchange (its memory and cache lines are there).
  const void* last_thread = nullptr;
  std::string header_lines;
  HeaderList headers;
};

struct HandlePoolLimits {
  std::size_t max_idle = kMaxIdleHandles;
  std::size_t max_idle_per_origin = kMaxIdleHandlesPerOrigin;
  std::chrono::steady_clock::duration max_idle_time = kMaxIdleTime;
};

// Idle handles by origin, most recently used first out. Safe for concurrent
// use; its lock is held only to move pointers, never while curl runs, and
// handles are made and closed outside it.
class HandlePool {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = Clock::time_point (*)();

  explicit HandlePool(HandlePoolLimits limits = {}, NowFn now = &Clock::now);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The pool of the process; never destroyed (exchanges may still run on
  // other threads at exit).
  static HandlePool& Process();

  // An idle handle of `origin` that has not been idle too long, else a new
  // one; nullptr when curl cannot make one. The handle this thread used last
  // comes first, then the most recently used.
  std::unique_ptr<KeptHandle> Acquire(const std::string& origin);
  // Resets the handle and files it as idle under its origin, then closes the
  // oldest idle handles beyond the bounds and those idle too long. Also fit
  // after a failed transfer: curl closes, as a transfer ends, every
  // connection it could not use again, so a handle keeps only sound ones.
  void Release(std::unique_ptr<KeptHandle> kept);

  std::size_t idle() const;

 private:
  using IdleList = std::vector<KeptHandle*>;  // oldest first

  // Moves the handles beyond the bounds (and, at most once a second, those
  // idle too long) to *doomed.
  void TrimLocked(Clock::time_point now, std::vector<KeptHandle*>* doomed)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const HandlePoolLimits limits_;
  const NowFn now_;
  mutable common::Mutex mu_;
  std::unordered_map<std::string, IdleList> idle_ ABSL_GUARDED_BY(mu_);
  std::size_t total_ ABSL_GUARDED_BY(mu_) = 0;
  Clock::time_point last_sweep_ ABSL_GUARDED_BY(mu_){};
};

// A handle of the process pool for the length of one exchange; get() is
// nullptr when no handle could be made. The destructor resets the handle
// (dropping every option, and with them its references to the exchange's
// buffers) and gives it back.
class PooledHandle {
 public:
  explicit PooledHandle(const std::string& origin);
  ~PooledHandle();
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  KeptHandle* get() const { return kept_.get(); }

 private:
  std::unique_ptr<KeptHandle> kept_;
};

}  // namespace logic
