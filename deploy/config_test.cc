// The sample configurations of this folder load with the service's own
// configuration loader, in the storage mode each one is named for, with the
// operator settings they show.
#include "cmd/action/rpc/internal/config/config.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeployConfigTest, SampleConfigurationsLoad) {
  const char* source = std::getenv("ACTION_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest (ACTION_SOURCE_DIR)";
  struct Case {
    const char* file;
    int64_t mode;
    bool database;  // holds a real database address
  } cases[] = {
      {"action-mode0-database.yaml", 0, true},
      {"action-mode1-logservice.yaml", 1, false},
      {"action-mode2-both.yaml", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    config::Config conf;
    common::Error err = config::Load(std::string(source) + "/deploy/" + c.file, &conf);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(conf.DatabaseStorageType, c.mode);
    EXPECT_EQ(conf.ListenOn, "0.0.0.0:8080");
    EXPECT_EQ(conf.Mode, "pro");
    EXPECT_EQ(conf.Log.Mode, "file");
    EXPECT_EQ(conf.Prometheus.Host, "0.0.0.0");
    EXPECT_EQ(conf.Prometheus.Port, 9101);
    EXPECT_EQ(conf.Prometheus.Path, "/metrics");
    EXPECT_TRUE(conf.DevServer.Enabled);
    EXPECT_EQ(conf.DevServer.Host, "127.0.0.1");
    EXPECT_TRUE(conf.HasEtcd());
    EXPECT_EQ(conf.Etcd.Key, "action.rpc");
    EXPECT_EQ(conf.Etcd.Hosts.size(), 3u);
    EXPECT_FALSE(conf.Auth);
    EXPECT_EQ(conf.Timeout, std::chrono::milliseconds(2000));
    EXPECT_EQ(conf.CpuThreshold, 900);
    EXPECT_EQ(conf.Mysql.DataSource.find("10.0.0.31:3306") != std::string::npos, c.database);
    EXPECT_EQ(conf.ThirdPartServerInfo.AddUrl,
              "http://log-service.internal:8089/tolva-log-service/log-report/add");
  }
}

}  // namespace
