#include "service/observability/cpu/cpu_sampler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace observability {
namespace {

namespace fs = std::filesystem;

// A fixture tree standing in for "/": files are written relative to it.
class Tree {
 public:
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "cpu-tree.XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
  }
  ~Tree() { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void Remove(const std::string& rel) const { fs::remove(fs::path(root_) / rel); }
  // The "cpu" line of /proc/stat whose first seven counters sum to `ticks`.
  void HostTicks(uint64_t ticks) const {
    Write("proc/stat", "cpu  " + std::to_string(ticks - 60) +
                           " 10 10 10 10 10 10 99 99 99\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

Tree V2(const std::string& max) {
  Tree t;
  t.Write("proc/self/cgroup", "0::/app.slice/action.service\n");
  t.Write("sys/fs/cgroup/cgroup.controllers", "cpuset cpu io memory\n");
  const std::string g = "sys/fs/cgroup/app.slice/action.service/";
  t.Write(g + "cpu.max", max + "\n");
  t.Write(g + "cpuset.cpus.effective", "0-3\n");
  t.Write(g + "cpu.stat", "usage_usec 1000000\nuser_usec 800000\nsystem_usec 200000\n");
  t.HostTicks(1000);
  return t;
}

void V2Usage(const Tree& t, uint64_t usec) {
  t.Write("sys/fs/cgroup/app.slice/action.service/cpu.stat",
          "usage_usec " + std::to_string(usec) + "\nuser_usec 1\nsystem_usec 1\n");
}

// Half a processor used over one second of a four-processor host (400 ticks
// of host time): 125 thousandths of four processors, 250 of a two-processor
// quota, 1000 of a half-processor quota.
TEST(CpuSamplerTest, CgroupV2WithoutQuota) {
  Tree t = V2("max 100000");
  CpuSampler s{CpuReader(t.root())};
  V2Usage(t, 1'500'000);
  t.HostTicks(1400);
  EXPECT_EQ(s.Sample(), 125);
  EXPECT_EQ(s.Usage(), 6);  // 0.05 * 125, cut to an integer
}

TEST(CpuSamplerTest, CgroupV2WithQuotaBelowTheProcessorSet) {
  Tree t = V2("200000 100000");
  CpuSampler s{CpuReader(t.root())};
  V2Usage(t, 1'500'000);
  t.HostTicks(1400);
  EXPECT_EQ(s.Sample(), 250);
}

TEST(CpuSamplerTest, CgroupV2QuotaAboveTheProcessorSetLeavesTheSet) {
  Tree t = V2("800000 100000");
  CpuSampler s{CpuReader(t.root())};
  V2Usage(t, 1'500'000);
  t.HostTicks(1400);
  EXPECT_EQ(s.Sample(), 125);
}

Tree V1(const std::string& quota) {
  Tree t;
  t.Write("proc/self/cgroup",
          "12:cpuset:/docker/abc\n5:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n");
  t.Write("sys/fs/cgroup/cpuset/docker/abc/cpuset.cpus", "0,2-3,5\n");
  const std::string g = "sys/fs/cgroup/cpu,cpuacct/docker/abc/";
  t.Write(g + "cpuacct.usage", "2000000000\n");
  t.Write(g + "cpu.cfs_quota_us", quota + "\n");
  t.Write(g + "cpu.cfs_period_us", "100000\n");
  t.HostTicks(5000);
  return t;
}

TEST(CpuSamplerTest, CgroupV1WithAndWithoutQuota) {
  struct Case {
    std::string quota;
    int64_t want;
  } cases[] = {{"-1", 125}, {"50000", 1000}, {"300000", 166}};
  for (const Case& c : cases) {
    Tree t = V1(c.quota);
    CpuSampler s{CpuReader(t.root())};
    EXPECT_FALSE(CpuReader(t.root()).v2());
    t.Write("sys/fs/cgroup/cpu,cpuacct/docker/abc/cpuacct.usage", "2500000000\n");
    t.HostTicks(5400);  // one second of four processors, the set's size
    EXPECT_EQ(s.Sample(), c.want) << "quota " << c.quota;
  }
}

// The v1 mount point is the group itself when the group's own path is not
// visible (the usual view from inside a container).
TEST(CpuSamplerTest, CgroupV1AtTheMountPoint) {
  Tree t;
  t.Write("proc/self/cgroup", "4:cpuset:/kubepods/x\n3:cpu,cpuacct:/kubepods/x\n");
  t.Write("sys/fs/cgroup/cpuset/cpuset.cpus", "0-1\n");
  t.Write("sys/fs/cgroup/cpu,cpuacct/cpuacct.usage", "0\n");
  t.Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  t.Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  t.HostTicks(1000);
  CpuSampler s{CpuReader(t.root())};
  t.Write("sys/fs/cgroup/cpu,cpuacct/cpuacct.usage", "2000000000\n");
  t.HostTicks(1200);  // one second of two processors, fully used
  EXPECT_EQ(s.Sample(), 1000);
}

TEST(CpuSamplerTest, FailedReadingsGiveZero) {
  struct Case {
    const char* name;
    void (*breakit)(const Tree&);
  } cases[] = {
      {"no /proc/stat", [](const Tree& t) { t.Remove("proc/stat"); }},
      {"garbled /proc/stat", [](const Tree& t) { t.Write("proc/stat", "cpu 1 2 x\n"); }},
      {"no cpu.stat",
       [](const Tree& t) { t.Remove("sys/fs/cgroup/app.slice/action.service/cpu.stat"); }},
      {"garbled cpu.stat",
       [](const Tree& t) {
         t.Write("sys/fs/cgroup/app.slice/action.service/cpu.stat", "usage_usec 12a\n");
       }},
      {"no processor set",
       [](const Tree& t) {
         t.Remove("sys/fs/cgroup/app.slice/action.service/cpuset.cpus.effective");
       }},
      {"group used nothing", [](const Tree& t) { V2Usage(t, 1'000'000); }},
      {"no host time passed", [](const Tree& t) { t.HostTicks(1000); }},
  };
  for (const Case& c : cases) {
    Tree t = V2("max 100000");
    CpuSampler s{CpuReader(t.root())};
    V2Usage(t, 1'500'000);
    t.HostTicks(1400);
    c.breakit(t);
    EXPECT_EQ(s.Sample(), 0) << c.name;
  }
  // No control group at all.
  Tree empty;
  empty.HostTicks(100);
  CpuSampler s{CpuReader(empty.root())};
  empty.HostTicks(500);
  EXPECT_EQ(s.Sample(), 0);
}

// After a failed reading the next good one is measured from the last good one.
TEST(CpuSamplerTest, SmoothsAndRecoversAfterAFailedReading) {
  Tree t = V2("25000 100000");  // a quarter of a processor
  CpuSampler s{CpuReader(t.root())};
  V2Usage(t, 1'250'000);
  t.HostTicks(1400);
  EXPECT_EQ(s.Sample(), 1000);
  EXPECT_EQ(s.Usage(), 50);
  t.Remove("proc/stat");
  EXPECT_EQ(s.Sample(), 0);
  EXPECT_EQ(s.Usage(), 47);  // 0.95 * 50
  V2Usage(t, 1'750'000);
  t.HostTicks(2200);  // two seconds since the last good reading
  EXPECT_EQ(s.Sample(), 1000);
  EXPECT_EQ(s.Usage(), 94);  // 0.95 * 47 + 50
}

TEST(CpuSamplerTest, ProcessorLists) {
  EXPECT_EQ(CountProcessorList("0-3\n"), 4);
  EXPECT_EQ(CountProcessorList("0,2-3,5"), 4);
  EXPECT_EQ(CountProcessorList("7"), 1);
  EXPECT_EQ(CountProcessorList(""), std::nullopt);
  EXPECT_EQ(CountProcessorList("3-1"), std::nullopt);
  EXPECT_EQ(CountProcessorList("0-x"), std::nullopt);
}

}  // namespace
}  // namespace observability
