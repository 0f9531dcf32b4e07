// Runs a bound unary chain for tests and waits for its answer, wherever it
// comes from. A fault thrown on the calling thread escapes as an exception.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "service/envelope/chain.h"

namespace envelope::testing {

inline UnaryResult RunUnary(const UnaryNext& run, const common::Context& ctx,
                            const MessagePtr& req) {
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<UnaryResult> result;
  };
  auto answer = std::make_shared<Answer>();
  run(ctx, req, UnaryDone([answer](UnaryResult result) {
        std::lock_guard<std::mutex> lock(answer->mu);
        answer->result = std::move(result);
        answer->cv.notify_all();
      }));
  std::unique_lock<std::mutex> lock(answer->mu);
  if (!answer->cv.wait_for(lock, std::chrono::minutes(1),
                           [&] { return answer->result.has_value(); })) {
    return {nullptr, common::Error::New("the chain never answered")};
  }
  return std::move(*answer->result);
}

}  // namespace envelope::testing
