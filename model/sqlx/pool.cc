#include "model/sqlx/pool.h"

#include <algorithm>

namespace sqlx {

namespace {
// How often a waiting caller looks at its context's cancellation.
constexpr std::chrono::milliseconds kWaitSlice{20};
}  // namespace

Pool::Pool(DsnConfig cfg, PoolLimits limits) : cfg_(std::move(cfg)), limits_(limits) {}

Pool::~Pool() = default;

bool Pool::Expired(const Connection& c) const {
  return limits_.max_lifetime.count() > 0 &&
         Connection::Clock::now() - c.created() >= limits_.max_lifetime;
}

void Pool::CloseLater(std::unique_ptr<Connection> c,
                      std::vector<std::unique_ptr<Connection>>* out) {
  --open_;
  out->push_back(std::move(c));
  freed_.notify_one();
}

common::Result<std::unique_ptr<Connection>> Pool::Acquire(const common::Context& ctx) {
  using Clock = common::Context::Clock;
  std::vector<std::unique_ptr<Connection>> to_close;  // closed outside the lock
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.back());
      idle_.pop_back();
      if (Expired(*c) || !c->IdleAlive()) {
        CloseLater(std::move(c), &to_close);
        continue;
      }
      lock.unlock();
      to_close.clear();
      return {std::move(c), {}};
    }
    if (open_ < limits_.max_open) {
      ++open_;
      lock.unlock();
      to_close.clear();
      auto r = Connection::Open(cfg_, ctx);
      if (r.err) {
        std::lock_guard<std::mutex> relock(mu_);
        --open_;
        freed_.notify_one();
      }
      return r;
    }
    if (common::Error err = ctx.Err()) return {nullptr, err};
    Clock::time_point until = std::min(Clock::now() + kWaitSlice, ctx.deadline());
    freed_.wait_until(lock, until);
  }
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  if (!conn) return;
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (conn->broken() || Expired(*conn) ||
        static_cast<int>(idle_.size()) >= limits_.max_idle) {
      --open_;
      to_close = std::move(conn);
    } else {
      idle_.push_back(std::move(conn));
    }
  }
  freed_.notify_one();
}

int Pool::open_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return open_;
}

int Pool::idle_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(idle_.size());
}

}  // namespace sqlx
