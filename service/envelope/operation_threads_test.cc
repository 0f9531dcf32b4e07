// Where the envelope runs operations, and the chain that makes it so.
#include "service/envelope/operation_threads.h"

#include <gtest/gtest.h>

#include "service/envelope/chain_assembly.h"
#include "service/envelope/links/timeout_link.h"
#include "service/envelope/worker_pool.h"

namespace envelope {
namespace {

// Checks OperationRoomOf for positive, zero and negative time-outs, then assembles a chain from
// the same settings, so that the reported threads and the real chain cannot drift apart unnoticed.
TEST(OperationThreadsTest, TimeoutTasksWhenTheTimeOutIsOnElseServerWorkers) {
  struct Case {
    std::chrono::milliseconds timeout;
    OperationThreads threads;
    size_t at_once;
  } cases[] = {
      {std::chrono::milliseconds(2000), OperationThreads::kTimeoutTasks,
       TimeoutLink::kDefaultMaxTasks},
      {std::chrono::milliseconds(1), OperationThreads::kTimeoutTasks,
       TimeoutLink::kDefaultMaxTasks},
      {std::chrono::milliseconds(0), OperationThreads::kServerWorkers, WorkerPool::DefaultSize()},
      {std::chrono::milliseconds(-1), OperationThreads::kServerWorkers, WorkerPool::DefaultSize()},
  };
  for (const Case& c : cases) {
    // Names the failing case by its time-out in milliseconds.
    SCOPED_TRACE(c.timeout.count());
    RpcServerConf conf;
    conf.Timeout = c.timeout;
    conf.CpuThreshold = 0;
    OperationRoom room = OperationRoomOf(conf);
    EXPECT_EQ(room.threads, c.threads);
    EXPECT_EQ(room.at_once, c.at_once);
    // The assembled chain hands operations to the time-out's tasks exactly then.
    common::Result<Chain> chain = AssembleChain(conf);
    // Stops the test here on failure, since the chain is dereferenced below.
    ASSERT_TRUE(chain.ok());
    RpcServerConf no_timeout = conf;
    no_timeout.Timeout = std::chrono::milliseconds(0);
    // Both chains come from the same settings except for Timeout, so the difference is the
    // time-out's link alone: 1 for 2000 ms and 1 ms, 0 for 0 and -1 ms.
    const size_t extra = chain->unary_size() - AssembleChain(no_timeout).value().unary_size();
    EXPECT_EQ(extra, c.threads == OperationThreads::kTimeoutTasks ? 1u : 0u);
  }
}

}  // namespace
}  // namespace envelope
