/*
 * Picks the threads and their capacity by the sign of Timeout: 1 ms selects the time-out's tasks,
 * 0 or -1 ms the server workers.
 */
#include "service/envelope/operation_threads.h"

#include "service/envelope/links/timeout_link.h"
#include "service/envelope/worker_pool.h"

namespace envelope {

OperationRoom OperationRoomOf(const RpcServerConf& conf) {
  if (conf.Timeout > std::chrono::milliseconds::zero()) {
    return {OperationThreads::kTimeoutTasks, TimeoutLink::kDefaultMaxTasks};
  }
  return {OperationThreads::kServerWorkers, WorkerPool::DefaultSize()};
}

}  // namespace envelope
