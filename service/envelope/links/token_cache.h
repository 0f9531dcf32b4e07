// App name -> expected token, each entry kept for a fixed time after it was
// filled. Only found tokens are stored. Thread-safe (one lock).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/sync/mutex.h"

namespace envelope {

class TokenCache {
 public:
  static constexpr std::chrono::minutes kTtl{5};

  std::optional<std::string> Get(const std::string& app, std::chrono::steady_clock::time_point now);
  void Put(const std::string& app, std::string token, std::chrono::steady_clock::time_point now);

 private:
  struct Entry {
    std::string token;
    std::chrono::steady_clock::time_point expires;
  };
  common::Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ ABSL_GUARDED_BY(mu_);
};

}  // namespace envelope
