/*
 * Builds the conditions URL from the built-in host and port or a test's override, which one mutex
 * guards.
 */
#include "cmd/action/rpc/internal/logic/conditionsendpoint.h"

#include <mutex>

namespace logic {

namespace {
std::mutex g_mu;
// Callers hold g_mu while they use the returned reference.
std::string& TestHostPort() {
  static std::string host_port;
  return host_port;
}
}  // namespace

std::string ConditionsUrl() {
  std::lock_guard<std::mutex> lock(g_mu);
  const std::string& hp = TestHostPort();
  return "http://" + (hp.empty() ? std::string(kConditionsHostPort) : hp) + kConditionsPath;
}

void SetConditionsHostPortForTest(const std::string& host_port) {
  std::lock_guard<std::mutex> lock(g_mu);
  TestHostPort() = host_port;
}

}  // namespace logic
