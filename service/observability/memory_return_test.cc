/*
 * Checks that giving free memory back lowers the process's resident size, by comparing readings
 * taken just before and just after the call.
 */
#include "service/observability/memory_return.h"

#include <absl/base/config.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace observability {
namespace {

// stol skips leading blanks and stops at the unit, so "VmRSS:   2048 kB" gives 2048; without such
// a line the result is 0.
long ResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Memory a thread freed between blocks still in use stays resident until it
// is given back.
TEST(MemoryReturnTest, FreedPagesBetweenLiveBlocksLeaveResidentMemory) {
#if defined(ABSL_HAVE_ADDRESS_SANITIZER) || defined(ABSL_HAVE_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizer's own allocator serves malloc here";
#endif
  constexpr size_t kBlock = 16 * 1024;
  constexpr int kBlocks = 4096;  // 64 MiB, half of it freed in holes
  std::vector<void*> kept;
  std::thread([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
      void* p = std::malloc(kBlock);
      // Writing to the block makes its pages resident; untouched ones would not count in VmRSS.
      std::memset(p, 1, kBlock);
      blocks.push_back(p);
    }
    for (int i = 0; i < kBlocks; ++i) {
      if (i % 2 == 0) {
        std::free(blocks[i]);
      } else {
        kept.push_back(blocks[i]);
      }
    }
  }).join();
  const long before = ResidentKib();
  ReturnFreeMemory();
  const long after = ResidentKib();
  // The 2048 freed blocks of 16 KiB make 32 MiB; only half must go, as pages shared with a live
  // neighbour stay.
  EXPECT_GT(before - after, 16 * 1024) << before << " KiB -> " << after << " KiB";
  for (void* p : kept) std::free(p);
}

}  // namespace
}  // namespace observability
