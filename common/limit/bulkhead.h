// A bulkhead: bounds how many calls use one dependency (the log service, the
// database) at the same time, so that a dependency that stops answering holds
// at most that many of the service's worker threads. A call that finds every
// place taken is refused at once, never queued: it gives its worker back
// instead of waiting beside the calls that hang. Thread-safe.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <atomic>
#include <string>
#include <utility>

#include "common/err/error.h"

namespace common {

class Bulkhead {
 public:
  // `refusal` is the text a refused call fails with (status UNAVAILABLE).
  Bulkhead(int limit, std::string refusal)
      : limit_(limit), refusal_(Error::Status(grpc::StatusCode::UNAVAILABLE, std::move(refusal))) {}
  Bulkhead(const Bulkhead&) = delete;
  Bulkhead& operator=(const Bulkhead&) = delete;

  // A place for the length of one use of the dependency; left when destroyed.
  class Place {
   public:
    Place() = default;
    explicit Place(Bulkhead* owner) : owner_(owner) {}
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&& other) noexcept {
      std::swap(owner_, other.owner_);
      return *this;
    }
    ~Place() {
      if (owner_ != nullptr) owner_->in_use_.fetch_sub(1, std::memory_order_release);
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    Bulkhead* owner_ = nullptr;
  };

  // Takes a place; an empty Place when all are taken (see refusal()).
  Place TryEnter() {
    int n = in_use_.load(std::memory_order_relaxed);
    do {
      if (n >= limit_) return Place();
    } while (!in_use_.compare_exchange_weak(n, n + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    return Place(this);
  }

  // UNAVAILABLE with the text given at construction; the same value every time.
  const Error& refusal() const { return refusal_; }
  int limit() const { return limit_; }
  int in_use() const { return in_use_.load(std::memory_order_relaxed); }

 private:
  const int limit_;
  const Error refusal_;
  std::atomic<int> in_use_{0};
};

}  // namespace common
