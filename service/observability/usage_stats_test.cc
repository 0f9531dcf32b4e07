/*
 * Checks the usage record from its text, through the running allocation estimate, to the periodic
 * log output. Most cases inject fixed readings to make the figures exact; one reads the real
 * allocator.
 */
#include "service/observability/usage_stats.h"

#include <absl/base/config.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service/logging/testing/log_fixture.h"

namespace observability {
namespace {

constexpr uint64_t kMi = 1024 * 1024;

TEST(UsageRecordTest, Text) {
  // 30 KiB is about 0.03 Mi and 400 KiB about 0.39 Mi, hence 10.0 and 5.4 after rounding.
  MemoryFigures m{3 * kMi / 2, 10 * kMi + 30 * 1024, 5 * kMi + 400 * 1024, 0};
  EXPECT_EQ(UsageRecord(250, m),
            "CPU: 250m, MEMORY: Alloc=1.5Mi, TotalAlloc=10.0Mi, Sys=5.4Mi, NumGC=0");
  EXPECT_EQ(UsageRecord(0, {}),
            "CPU: 0m, MEMORY: Alloc=0.0Mi, TotalAlloc=0.0Mi, Sys=0.0Mi, NumGC=0");
}

// TotalAlloc starts at what is in use and grows by every rise seen since.
TEST(MemoryMeterTest, TotalAllocCountsTheRises) {
  std::vector<uint64_t> in_use = {100, 300, 200, 250, 250};
  size_t i = 0;
  // Each call consumes one element, so Read() must call the reader exactly once.
  MemoryMeter meter([&] { return AllocatorReading{in_use[i++], 1000}; });
  std::vector<uint64_t> totals;
  for (size_t n = 0; n < in_use.size(); ++n) {
    MemoryFigures f = meter.Read();
    EXPECT_EQ(f.alloc, in_use[n]);
    EXPECT_EQ(f.sys, 1000u);
    EXPECT_EQ(f.num_gc, 0);
    totals.push_back(f.total_alloc);
  }
  // 100 to 300 adds 200, the fall to 200 adds nothing, and 200 to 250 adds 50 although 250 is
  // below the earlier peak.
  EXPECT_EQ(totals, (std::vector<uint64_t>{100, 300, 300, 350, 350}));
}

TEST(MemoryMeterTest, ReadsTheAllocator) {
#if defined(ABSL_HAVE_ADDRESS_SANITIZER)
  GTEST_SKIP() << "the sanitizer's allocator replaces the C library's";
#endif
  AllocatorReading before = ReadAllocator();
  auto block = std::make_unique<char[]>(16 * kMi);
  block[0] = 1;
  // Makes the block's address and contents observable, so the optimizer cannot remove the
  // allocation being measured.
  asm volatile("" : : "r"(block.get()) : "memory");
  AllocatorReading during = ReadAllocator();
  EXPECT_GE(during.in_use, before.in_use + 16 * kMi);
  EXPECT_GE(during.from_system, during.in_use);
}

class UsageStatsTest : public logging::testing::LogTest {};

TEST_F(UsageStatsTest, WritesTheStatRecordEveryPeriod) {
  // Constant readings never rise, so TotalAlloc stays at the first 2 Mi and every record has the
  // same text.
  UsageStats stats([] { return int64_t{321}; }, std::chrono::milliseconds(10),
                   [] {
                     return AllocatorReading{2 * kMi, 4 * kMi};
                   });
  stats.Start();
  const std::string want =
      "\"content\":\"CPU: 321m, MEMORY: Alloc=2.0Mi, TotalAlloc=2.0Mi, Sys=4.0Mi, NumGC=0\"";
  ASSERT_TRUE(logging::testing::WaitFor([&] { return Stdout().find(want) != std::string::npos; }))
      << Stdout() << Stderr();
  EXPECT_NE(Stdout().find("\"level\":\"stat\""), std::string::npos) << Stdout();
}

}  // namespace
}  // namespace observability
