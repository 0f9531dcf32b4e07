// The call time-out. The rest of the chain runs on a task of its own under a
// deadline `timeout` from now (an earlier deadline of the caller stays), and
// the call is answered by whichever comes first, once:
//   - the task's answer, passed on unchanged;
//   - the deadline or the caller's cancellation: the call ends at once with
//     DEADLINE_EXCEEDED "context deadline exceeded" or CANCELLED "context
//     canceled"; the task runs on until the operation returns and its answer
//     is dropped;
//   - a fault in the task: passed on as a result carrying the fault, whose
//     value is "<value>\n\n<stack of the task>".
// The link never waits: it hands the call to a task and arms the deadline on
// its timer (deadline_timer.h), which notices a cancellation within 20 ms.
// When nothing further in may wait (UnaryNext::MayBlock), the rest of the
// chain runs on the calling thread instead, under the same deadline: a call
// that has already ended is answered so, and a fault escapes as an exception.
// At most `max_tasks` tasks run at once, counting those that outlive their
// calls; a call finding them all busy waits in order for one, within its
// deadline, and a call whose deadline passes first ends with
// DEADLINE_EXCEEDED without its operation ever running. At most
// `kMaxWaitingTasks` calls wait so; one more is answered at once with
// UNAVAILABLE "server busy: too many calls waiting". Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "service/envelope/chain.h"
#include "service/envelope/links/deadline_timer.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

class TimeoutLink final : public UnaryLink {
 public:
  static constexpr size_t kDefaultMaxTasks = 512;
  static constexpr size_t kMaxWaitingTasks = 1024;

  explicit TimeoutLink(std::chrono::milliseconds timeout, size_t max_tasks = kDefaultMaxTasks);

  void Intercept(const common::Context& ctx, const MessagePtr& req, const UnaryServerInfo& info,
                 const UnaryNext& next, UnaryDone done) override;
  bool MayBlock() const override { return false; }
  bool HandsOff() const override { return true; }

 private:
  class Call;
  void RunTask(const std::shared_ptr<Call>& call, const MessagePtr& req, const UnaryNext& next);

  std::chrono::milliseconds timeout_;
  DeadlineTimer timer_;  // outlives the tasks, which disarm it
  WorkerPool tasks_;
};

}  // namespace envelope
