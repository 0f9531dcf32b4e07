// An unexpected fault inside an operation. Thrown only where a call cannot go
// on (for example a reply of an impossible shape); the recovery link turns it
// into INTERNAL "panic: <value>", and the router's last-resort catch does the
// same when recovery is off. The process never ends because of one.
#pragma once

#include <stdexcept>
#include <string>

namespace common {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& value) : std::runtime_error(value) {}
};

}  // namespace common
