/*
 * Drives a reporter with a hand-moved clock and a sink that collects the emitted texts. Tests
 * advance only the monotonic clock, which governs the limit, so the wall time in the expected
 * texts stays the same. The last two tests use the process-wide functions instead.
 */
#include "service/observability/alert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "service/observability/fake_clock.h"

namespace observability {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class AlertTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the variable is cleared on both sides of each
  // test.
  void SetUp() override { unsetenv("CLUSTER_NAME"); }
  void TearDown() override { unsetenv("CLUSTER_NAME"); }

  // The sink writes into the fixture, so a reporter built from these options must not outlive it.
  AlertReporter::Options Options() {
    AlertReporter::Options o;
    o.clock = fake_.clock();
    o.sink = [this](std::string_view text) { sent_.emplace_back(text); };
    return o;
  }

  FakeClock fake_;  // wall: 2024-03-05 07:08:09 local time
  std::vector<std::string> sent_;
};

TEST_F(AlertTest, ContentLines) {
  AlertReporter r(Options());
  setenv("CLUSTER_NAME", "c1", 1);
  // Blanks around the message go, but the line break inside it stays.
  r.Report(" \n\t breaker is open\nlast errors:\n \n");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], "2024-03-05 07:08:09\ncluster: c1\nhost: " + HostName() +
                          "\nbreaker is open\nlast errors:");

  // An empty variable counts as unset and gives no cluster line.
  setenv("CLUSTER_NAME", "", 1);
  fake_.mono += minutes(5);
  r.Report("m");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], "2024-03-05 07:08:09\nhost: " + HostName() + "\nm");
}

TEST_F(AlertTest, OnePerFiveMinutesAndDroppedCount) {
  AlertReporter r(Options());
  r.Report("first");
  fake_.mono += seconds(10);
  r.Report("x");
  fake_.mono += minutes(4);
  r.Report("y");
  fake_.mono += seconds(49);
  r.Report("z");  // 4m59s after the first
  ASSERT_EQ(sent_.size(), 1u);

  // 10 s + 4 min + 49 s + 1 s is exactly 5 minutes, the first moment that passes; x, y and z make
  // the count 3.
  fake_.mono += seconds(1);
  r.Report("second");
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], "2024-03-05 07:08:09\nhost: " + HostName() + "\ndropped: 3\nsecond");

  // The count went back to 0; the window restarts from the last emitted report.
  fake_.mono += minutes(5);
  r.Report("third");
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2].find("dropped"), std::string::npos);
}

TEST_F(AlertTest, SwitchedOffReportsVanishUncounted) {
  AlertReporter r(Options());
  r.SetEnabled(false);
  r.Report("a");
  r.Report("b");
  EXPECT_TRUE(sent_.empty());
  r.SetEnabled(true);
  // Passes without moving the clock, because a and b started no interval.
  r.Report("c");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0], "2024-03-05 07:08:09\nhost: " + HostName() + "\nc");
}

// A report given as a function builds its text only when it is emitted:
// neither a report the limit drops nor one while switched off calls it.
TEST_F(AlertTest, TextBuiltOnlyForEmittedReports) {
  AlertReporter r(Options());
  int built = 0;
  auto text = [&built] {
    ++built;
    return std::string("open");
  };
  r.Report(text);
  fake_.mono += seconds(10);
  r.Report(text);  // within the limit
  r.SetEnabled(false);
  // The limit has expired by now, so only the switch stops the next report.
  fake_.mono += minutes(5);
  r.Report(text);  // switched off
  EXPECT_EQ(built, 1);
  r.SetEnabled(true);
  // Reports the single drop from 10 s after the first; the switched-off one is not in the count.
  r.Report(text);
  EXPECT_EQ(built, 2);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1], "2024-03-05 07:08:09\nhost: " + HostName() + "\ndropped: 1\nopen");
}

TEST(HostNameTest, HostNameOrHexStandIn) {
  const std::string& h = HostName();
  EXPECT_FALSE(h.empty());
  // Equal addresses show that both calls return the same string object.
  EXPECT_EQ(&h, &HostName());
}

// Runs on the real clock and the default sink. Another process-wide report emitted less than 5
// minutes earlier would make the limit drop "loud", so other tests in this binary must not raise
// one.
TEST(ProcessAlertsTest, WrittenAsAlertRecordUnlessSwitchedOff) {
  testing::internal::CaptureStderr();
  SetAlertsEnabled(false);
  ReportAlert("quiet");
  SetAlertsEnabled(true);
  ReportAlert("loud");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("quiet"), std::string::npos);
  EXPECT_NE(err.find("loud"), std::string::npos);
  EXPECT_NE(err.find("\"alert\""), std::string::npos);
}

}  // namespace
}  // namespace observability
