// Statistics and the per-call log line. Adds each call's duration to the
// server's call statistics and writes one record bound to the call, with its
// duration, also when a fault passes through:
//   "<peer> - <method> - <request JSON>" at info, or as
//   "[RPC] slowcall - <peer> - <method> - <request JSON>" at slow after 500 ms;
//   "<peer> - <writer's error>" at error when the request has no JSON form;
//   for the methods whose content is not logged, only slow calls, as
//   "[RPC] slowcall - <peer> - <method>" (after 500 ms, or after SlowThreshold
//   when that is set).
// Thread-safe; the record is written where the call finishes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "service/envelope/chain.h"
#include "service/envelope/links/call_stats.h"
#include "service/envelope/links/stat_conf.h"

namespace envelope {

class StatLink final : public UnaryLink {
 public:
  // Calls with their content logged are slow after this, whatever SlowThreshold says.
  static constexpr std::chrono::milliseconds kSlowCall{500};

  using Clock = std::chrono::steady_clock;
  // `now` is a seam for tests (empty: the steady clock).
  StatLink(const StatConfConf& conf, std::shared_ptr<CallStats> stats,
           std::function<Clock::time_point()> now = {});

  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }

 private:
  void Record(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
              std::chrono::nanoseconds took) const noexcept;

  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  std::function<Clock::time_point()> now_;
  std::chrono::nanoseconds slow_threshold_;
  std::set<std::string, std::less<>> ignore_content_;
  std::shared_ptr<CallStats> stats_;
};

}  // namespace envelope
