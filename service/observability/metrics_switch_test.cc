// The process-wide registry over the life of the process: nothing is recorded
// before the switch goes on; the service families can be removed at shutdown.
#include <gtest/gtest.h>

#include "service/observability/metrics.h"

namespace observability {
namespace {

TEST(ProcessRegistryTest, SwitchThenRemoval) {
  ASSERT_FALSE(MetricsEnabled());
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  RpcServerRequestsDuration().Observe({"/action.Action/Ping"}, 3);
  SqlClientRequestsError().Inc({"Exec", "breaker"});
  EXPECT_EQ(RpcServerRequestsCode().Value({"/action.Action/Ping", "0"}), 0);
  std::string text = DefaultRegistry().Text();
  EXPECT_EQ(text.find("rpc_server"), std::string::npos);
  EXPECT_EQ(text.find("sql_client"), std::string::npos);
  EXPECT_NE(text.find("process_cpu_seconds_total"), std::string::npos);

  EnableMetrics();
  EXPECT_TRUE(MetricsEnabled());
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});
  EXPECT_EQ(RpcServerRequestsCode().Value({"/action.Action/Ping", "0"}), 1);
  EXPECT_NE(DefaultRegistry().Text().find(
                "rpc_server_requests_code_total{code=\"0\",method=\"/action.Action/Ping\"} 1\n"),
            std::string::npos);

  RemoveMetricFamilies();
  RpcServerRequestsCode().Inc({"/action.Action/Ping", "0"});  // harmless after removal
  text = DefaultRegistry().Text();
  EXPECT_EQ(text.find("rpc_server"), std::string::npos);
  EXPECT_NE(text.find("process_open_fds"), std::string::npos);
}

}  // namespace
}  // namespace observability
