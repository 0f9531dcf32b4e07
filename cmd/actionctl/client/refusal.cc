/*
 * Recognises a refusal by its status code together with its exact message, so a change to the
 * service's wording must be matched here.
 */
#include "cmd/actionctl/client/refusal.h"

#include <string>

namespace actionclient {

bool RefusedWithoutRunning(const grpc::Status& status, bool before_deadline) {
  const std::string text = status.error_message();  // error_message() returns a copy
  switch (status.error_code()) {
    case grpc::StatusCode::UNAVAILABLE:
      // The busy texts carry a number in the middle, as in "database busy: 8 statements already
      // under way", so only both ends are compared.
      return text == "server busy: too many calls waiting" ||
             (text.starts_with("log service busy: ") &&
              text.ends_with(" exchanges already under way")) ||
             (text.starts_with("database busy: ") &&
              text.ends_with(" statements already under way")) ||
             (text.starts_with("token check busy: ") &&
              text.ends_with(" redis lookups already under way"));
    case grpc::StatusCode::UNKNOWN:
      return text == "circuit breaker is open" || text == "service overloaded";
    case grpc::StatusCode::CANCELLED:
      return before_deadline;
    default:
      return false;
  }
}

}  // namespace actionclient
