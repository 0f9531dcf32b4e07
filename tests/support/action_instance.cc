/*
 * Builds the whole instance in the constructor, each step using the one before. A port that does
 * not open in time only leaves ready() false; the channel is dialled all the same.
 */
#include "tests/support/action_instance.h"

#include "service/envelope/testing/raw_client.h"

namespace testsupport {

ActionInstance::ActionInstance(const std::function<std::string(int port)>& config,
                               const std::vector<std::string>& env, std::chrono::milliseconds limit)
    : port_(FreePort()) {
  config_path_ = WriteTempFile("action.yaml", config(port_));
  process_ =
      std::make_unique<Process>(std::vector<std::string>{ActionBinary(), "-f", config_path_}, env);
  ready_ = envelope::testing::WaitForPort(port_, limit);
  channel_ = envelope::testing::Dial(address());
}

}  // namespace testsupport
