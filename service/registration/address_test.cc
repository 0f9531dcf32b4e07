/*
 * Checks which hosts SubstituteAddress replaces and what it falls back to without a pod address.
 * The first test passes a pod address in each case, so its results do not depend on the machine's
 * interfaces.
 */
#include "service/registration/address.h"

#include <gtest/gtest.h>

namespace registration {
namespace {

TEST(AddressTest, OnlyAnEmptyOrAnyHostIsReplaced) {
  struct Case {
    const char* listen_on;
    const char* pod_ip;
    const char* want;
  } cases[] = {
      {"0.0.0.0:8080", "10.0.0.7", "10.0.0.7:8080"},
      {":8080", "10.0.0.7", "10.0.0.7:8080"},
      {"127.0.0.1:8080", "10.0.0.7", "127.0.0.1:8080"},
      {"[::]:8080", "10.0.0.7", "[::]:8080"},
      {"[::1]:8080", "10.0.0.7", "[::1]:8080"},
      {"0.0.0.0:8080:9", "10.0.0.7", "10.0.0.7:8080:9"},
      {"service.local:8080", "10.0.0.7", "service.local:8080"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SubstituteAddress(c.listen_on, c.pod_ip), c.want) << c.listen_on;
  }
}

TEST(AddressTest, WithoutPodIpTheInternalAddressOrListenOnAsItIs) {
  // The machine may have no usable address, so the expected value is built from what InternalIp
  // finds here.
  std::string ip = InternalIp();
  std::string want = ip.empty() ? "0.0.0.0:8080" : ip + ":8080";
  EXPECT_EQ(SubstituteAddress("0.0.0.0:8080", ""), want);
  if (!ip.empty()) {
    EXPECT_NE(ip.rfind("127.", 0), 0u);
    EXPECT_EQ(ip.find(':'), std::string::npos) << "dotted IPv4 form";
  }
}

}  // namespace
}  // namespace registration
