/*
 * Keeps the latest failure texts in a fixed ring that overwrites its oldest entry; formatting
 * happens before the lock is taken.
 */
#include "service/breaker/error_ring.h"

#include <fmt/format.h>

#include <ctime>

#include "common/sync/mutex.h"

namespace breaker {

void ErrorRing::Add(std::chrono::system_clock::time_point when, const std::string& text) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string entry = fmt::format("{:02}:{:02}:{:02} {}", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  common::MutexLock lock(&mu_);
  ring_[next_] = std::move(entry);
  next_ = (next_ + 1) % kSize;
  if (count_ < kSize) ++count_;
}

std::string ErrorRing::Text() const {
  common::MutexLock lock(&mu_);
  std::string out;
  for (int i = 1; i <= count_; ++i) {
    if (i > 1) out += '\n';
    // Steps back from the next free slot; adding kSize avoids a negative index. With next_ = 1,
    // the slots read are 0, 4, 3, 2, 1.
    out += ring_[(next_ - i + kSize) % kSize];
  }
  return out;
}

}  // namespace breaker
