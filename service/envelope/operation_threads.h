// Where the envelope runs the operation of a unary call, by the server
// settings: with the call time-out on (Timeout > 0), on a task of the
// time-out's pool; else on one of the server's unary workers. A component
// that bounds its own blocking work (a bulkhead) sizes it from this, so that
// a dependency that stops answering holds only part of those threads.
#pragma once

#include <cstddef>

#include "service/envelope/server_conf.h"

namespace envelope {

enum class OperationThreads { kTimeoutTasks, kServerWorkers };

struct OperationRoom {
  OperationThreads threads;
  size_t at_once;  // operations that can run at once on them
};

OperationRoom OperationRoomOf(const RpcServerConf& conf);

}  // namespace envelope
