// The service context's bulkheads follow where the envelope runs operations.
#include "cmd/action/rpc/internal/svc/servicecontext.h"

#include <gtest/gtest.h>

namespace svc {
namespace {

// A positive Timeout, even 1 ms, puts the operations on the time-out's tasks and gives 64 places;
// 0 leaves them on the server's workers and gives 12.
TEST(ServiceContextTest, LogServiceBulkheadSizedForTheOperationThreads) {
  struct Case {
    int64_t timeout_ms;
    int places;
  } cases[] = {
      {2000, kMaxLogServiceExchanges},
      {1, kMaxLogServiceExchanges},
      {0, kMaxLogServiceExchangesOnWorkers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    config::Config conf;
    conf.Timeout = std::chrono::milliseconds(c.timeout_ms);
    // Nothing has to answer here: the pool opens lazily, so building the context makes no
    // connection.
    conf.Mysql.DataSource = "user:pass@tcp(127.0.0.1:1)/action";
    std::shared_ptr<const ServiceContext> ctx = NewServiceContext(conf);
    EXPECT_EQ(ctx->LogServiceExchanges->limit(), c.places);
  }
}

}  // namespace
}  // namespace svc
