/*
 * Times each unary call from entry until its answer is delivered, then passes the duration to
 * Record, which feeds the statistics and writes the log line. Intercept wraps the caller's `done`,
 * so recording happens on the thread that answers and before the answer moves outward. A call that
 * throws is recorded in the catch block and the exception continues.
 */
#include "service/envelope/links/stat_link.h"

#include "service/envelope/links/request_json.h"
#include "service/logging/logging.h"

namespace envelope {

StatLink::StatLink(const StatConfConf& conf, std::shared_ptr<CallStats> stats,
                   std::function<Clock::time_point()> now)
    : now_(std::move(now)),
      slow_threshold_(conf.SlowThreshold),
      ignore_content_(conf.IgnoreContentMethods.begin(), conf.IgnoreContentMethods.end()),
      stats_(std::move(stats)) {}

void StatLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                         const UnaryServerInfo& info, const UnaryNext& next, UnaryDone done) {
  const auto start = Now();
  // `info` is captured by reference, so it has to stay alive until the call is answered.
  UnaryDone recorded([this, ctx, req, &info, start, done = std::move(done)](UnaryResult result) {
    Record(ctx, req, info, Now() - start);
    done(std::move(result));
  });
  try {
    next(ctx, req, recorded);
  } catch (...) {
    // Claim keeps a call that was already answered and then threw from being recorded twice.
    if (recorded.Claim()) Record(ctx, req, info, Now() - start);
    throw;
  }
}

void StatLink::Record(const common::Context& ctx, const MessagePtr& req,
                      const UnaryServerInfo& info, std::chrono::nanoseconds took) const noexcept {
  // Bookkeeping never changes the call's answer.
  try {
    stats_->AddDuration(took);
    const std::string& peer = ctx.info().peer;
    const std::string& method = info.full_method;
    if (ignore_content_.contains(method)) {
      // With SlowThreshold at 200 ms a 300 ms call is slow here; with 2 s a 600 ms call still is,
      // through kSlowCall.
      bool slow = took > kSlowCall || (slow_threshold_.count() > 0 && took > slow_threshold_);
      if (slow) {
        logging::Logger(ctx).WithDuration(took).Slowf("[RPC] slowcall - {} - {}", peer, method);
      }
      return;
    }
    const bool slow = took > kSlowCall;
    // Tested before the request is turned into JSON, so a disabled level costs no encoding.
    if (!logging::Enabled(slow ? logging::Level::kSlow : logging::Level::kInfo)) return;
    std::string json;
    common::Error err = req ? AppendRequestJson(*req, &json) : common::Error();
    if (!req) json = "null";
    logging::Logger logger = logging::Logger(ctx).WithDuration(took);
    if (err) {
      logger.Errorf("{} - {}", peer, err.text());
      return;
    }
    // "<peer> - <method> - <request>", put together without a format pass:
    // this line is written for every call.
    std::string line;
    // The 6 covers the two " - " separators of three characters each.
    line.reserve(peer.size() + method.size() + json.size() + 6);
    line.append(peer).append(" - ").append(method).append(" - ").append(json);
    if (slow) {
      logger.Slow("[RPC] slowcall - " + line);
    } else {
      logger.Info(line);
    }
  } catch (...) {
  }
}

}  // namespace envelope
