#include "service/envelope/links/timeout_link.h"

#include <string>
#include <utility>

namespace envelope {

namespace {

UnaryResult Ended(const common::Error& why) {
  if (why.Is(common::ErrCanceled())) {
    return {nullptr, common::Error::Status(grpc::StatusCode::CANCELLED, why.text())};
  }
  return {nullptr, common::Error::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                         common::ErrDeadlineExceeded().text())};
}

}  // namespace

// One call under the time-out: the task's answer, the deadline and the
// cancellation race to `done`, which takes the first.
class TimeoutLink::Call final : public DeadlineTimer::Alarm {
 public:
  Call(common::Context ctx, UnaryDone done) : Alarm(std::move(ctx)), done_(std::move(done)) {}
  void Fire(const common::Error& why) override { done_(Ended(why)); }
  const UnaryDone& done() const { return done_; }

 private:
  const UnaryDone done_;
};

TimeoutLink::TimeoutLink(std::chrono::milliseconds timeout, size_t max_tasks)
    : timeout_(timeout),
      timer_("rpc-deadline"),
      tasks_(max_tasks, kMaxWaitingTasks, "rpc-timeout") {}

void TimeoutLink::Intercept(const common::Context& ctx, const MessagePtr& req,
                            const UnaryServerInfo&, const UnaryNext& next, UnaryDone done) {
  if (!next.MayBlock()) {
    // Nothing further in waits: the rest runs here, under the same deadline.
    common::Context tctx = ctx.WithTimeout(timeout_);
    if (common::Error ended = tctx.Err()) return done(Ended(ended));
    return next(tctx, req, std::move(done));
  }
  auto call = std::make_shared<Call>(ctx.WithTimeout(timeout_), std::move(done));
  timer_.Arm(call);
  const bool queued = tasks_.TrySubmit([this, call, req, next] { RunTask(call, req, next); },
                                       [call] { return static_cast<bool>(call->context().Err()); });
  if (!queued) {
    timer_.Disarm(*call);
    call->done()({nullptr, common::Error::Status(grpc::StatusCode::UNAVAILABLE,
                                                 std::string(kWaitingLineFullText))});
  }
}

void TimeoutLink::RunTask(const std::shared_ptr<Call>& call, const MessagePtr& req,
                          const UnaryNext& next) {
  const common::Context& tctx = call->context();
  // A call that ended while its task waited for a thread is not run.
  if (common::Error ended = tctx.Err()) {
    timer_.Disarm(*call);
    call->Fire(ended);
    return;
  }
  try {
    next(tctx, req, UnaryDone([this, call](UnaryResult result) {
           timer_.Disarm(*call);
           call->done()(std::move(result));
         }));
  } catch (...) {
    // Carried to the links further out, which answer for it.
    Fault fault = CarriedFault(CurrentFault());
    timer_.Disarm(*call);
    call->done()({nullptr, {}, std::make_shared<const Fault>(std::move(fault))});
  }
}

}  // namespace envelope
