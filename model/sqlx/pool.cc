#include "model/sqlx/pool.h"

#include <pthread.h>

#include <algorithm>

#include "common/sync/mutex.h"

namespace sqlx {

namespace {
// How often a waiting caller looks at its context's cancellation.
constexpr std::chrono::milliseconds kWaitSlice{20};
}  // namespace

Pool::Pool(DsnConfig cfg, PoolLimits limits) : cfg_(std::move(cfg)), limits_(limits) {
  if (limits_.max_lifetime.count() > 0) {
    retirer_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "sql-retire");
      RetireIdle();
    });
  }
}

Pool::~Pool() {
  if (retirer_.joinable()) {
    {
      common::MutexLock lock(&mu_);
      stopping_ = true;
    }
    retire_wake_.Signal();
    retirer_.join();
  }
}

void Pool::RetireIdle() {
  common::MutexLock lock(&mu_);
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    std::vector<std::unique_ptr<Connection>> expired;
    Clock::time_point next = Clock::time_point::max();
    for (std::unique_ptr<Connection>& c : idle_) {
      if (Expired(*c, now)) {
        expired.push_back(std::move(c));
      } else {
        next = std::min(next, c->created() + limits_.max_lifetime);
      }
    }
    if (!expired.empty()) {
      std::erase(idle_, nullptr);
      open_ -= static_cast<int>(expired.size());
      freed_.SignalAll();
      mu_.Unlock();
      expired.clear();  // closed outside the lock
      mu_.Lock();
      continue;
    }
    retire_at_ = next;
    if (next == Clock::time_point::max()) {
      retire_wake_.Wait(&mu_);
    } else {
      retire_wake_.WaitUntil(&mu_, next);
    }
  }
}

bool Pool::Expired(const Connection& c, Clock::time_point now) const {
  return limits_.max_lifetime.count() > 0 && now - c.created() >= limits_.max_lifetime;
}

common::Result<std::unique_ptr<Connection>> Pool::Acquire(const common::Context& ctx,
                                                          Clock::time_point now) {
  // A call that has already ended gets no connection, so nothing is sent for it.
  if (common::Error err = ctx.Err()) return err;
  for (bool first = true;; first = false) {
    if (!first) now = Clock::now();
    std::unique_ptr<Connection> c;
    {
      common::ReleasableMutexLock lock(&mu_);
      if (!idle_.empty()) {
        c = std::move(idle_.back());
        idle_.pop_back();
      } else if (open_ < limits_.max_open) {
        ++open_;
        lock.Release();
        auto r = Connection::Open(cfg_, ctx);
        if (!r.ok()) {
          common::MutexLock relock(&mu_);
          --open_;
          freed_.Signal();
        } else {
          (*r)->set_watchdog(&watchdog_);
        }
        return r;
      } else {
        if (common::Error err = ctx.Err()) return err;
        Clock::time_point until = std::min(now + kWaitSlice, ctx.deadline());
        freed_.WaitUntil(&mu_, until);
        continue;
      }
    }
    // The checks (one of them a system call) run outside the lock: the
    // connection is handed out already, so nobody else can take it. Every
    // reuse is checked, also of a connection given back a moment ago: a
    // proxy in front of a database cluster closes all connections to a node
    // that dies, and under steady load each of them is back in the pool
    // within milliseconds; reused unchecked, each would fail a statement.
    if (!Expired(*c, now) && c->IdleAlive()) {
      return c;
    }
    CountClosed();
    c.reset();  // closed outside the lock
  }
}

void Pool::CountClosed() {
  common::MutexLock lock(&mu_);
  --open_;
  freed_.Signal();
}

void Pool::Release(std::unique_ptr<Connection> conn, Clock::time_point now) {
  if (!conn) return;
  bool reusable = !conn->broken() && !Expired(*conn, now);
  std::unique_ptr<Connection> to_close;  // closed outside the lock
  bool wake_retirer = false;
  {
    common::MutexLock lock(&mu_);
    if (reusable && static_cast<int>(idle_.size()) < limits_.max_idle) {
      const Clock::time_point expires = conn->created() + limits_.max_lifetime;
      if (retirer_.joinable() && expires < retire_at_) {
        retire_at_ = expires;
        wake_retirer = true;
      }
      idle_.push_back(std::move(conn));
    } else {
      --open_;
      to_close = std::move(conn);
    }
  }
  freed_.Signal();
  if (wake_retirer) retire_wake_.Signal();
}

int Pool::open_count() const {
  common::MutexLock lock(&mu_);
  return open_;
}

int Pool::idle_count() const {
  common::MutexLock lock(&mu_);
  return static_cast<int>(idle_.size());
}

}  // namespace sqlx
