#include "service/envelope/links/timeout_link.h"

#include <atomic>
#include <memory>
#include <optional>

#include "common/err/panic.h"
#include "service/envelope/links/fault.h"

namespace envelope {

namespace {

// What the task hands back to the waiting call. `done` is set last.
struct Outcome {
  UnaryResult result;
  std::optional<std::string> fault;  // the fault's record
  std::atomic<bool> done{false};
};

}  // namespace

TimeoutLink::TimeoutLink(std::chrono::milliseconds timeout, size_t max_tasks)
    : timeout_(timeout), tasks_(max_tasks, kMaxWaitingTasks, "rpc-timeout") {}

UnaryResult TimeoutLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                                   const UnaryServerInfo&, const UnaryNext& next) {
  const common::Context tctx = ctx.WithTimeout(timeout_);
  auto outcome = std::make_shared<Outcome>();
  const bool queued = tasks_.TrySubmit(
      [tctx, req, next, outcome] {
        // A call that ended while its task waited for a thread is not run.
        if (!tctx.Err()) {
          try {
            outcome->result = next(tctx, req);
          } catch (...) {
            outcome->fault = FaultRecord(CurrentFault());
          }
        }
        outcome->done.store(true, std::memory_order_release);
        tctx.Wake();
      },
      [tctx] { return static_cast<bool>(tctx.Err()); });
  if (!queued) {
    return {nullptr, common::Error::Status(grpc::StatusCode::UNAVAILABLE,
                                           std::string(kWaitingLineFullText))};
  }
  common::Error err = tctx.WaitDoneOr(common::Context::Clock::time_point::max(), [&outcome] {
    return outcome->done.load(std::memory_order_acquire);
  });
  if (!outcome->done.load(std::memory_order_acquire)) {
    if (err.Is(common::ErrCanceled())) {
      return {nullptr, common::Error::Status(grpc::StatusCode::CANCELLED, err.text())};
    }
    return {nullptr, common::Error::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                           common::ErrDeadlineExceeded().text())};
  }
  if (outcome->fault) throw common::Panic(*outcome->fault);
  return std::move(outcome->result);
}

}  // namespace envelope
