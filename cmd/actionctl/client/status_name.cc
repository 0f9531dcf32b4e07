/*
 * Turns a status code into its name by using the number as an index into a table.
 */
#include "cmd/actionctl/client/status_name.h"

#include <iterator>

namespace actionclient {

std::string StatusCodeName(int code) {
  // The position is the code, from 0 for OK to 16 for UNAUTHENTICATED, so the order must stay.
  static const char* const kNames[] = {
      "OK",
      "CANCELLED",
      "UNKNOWN",
      "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED",
      "NOT_FOUND",
      "ALREADY_EXISTS",
      "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED",
      "FAILED_PRECONDITION",
      "ABORTED",
      "OUT_OF_RANGE",
      "UNIMPLEMENTED",
      "INTERNAL",
      "UNAVAILABLE",
      "DATA_LOSS",
      "UNAUTHENTICATED",
  };
  const int n = code;
  // 17 gives "CODE(17)" and -1 gives "CODE(-1)".
  if (n >= 0 && n < static_cast<int>(std::size(kNames))) return kNames[n];
  return "CODE(" + std::to_string(n) + ")";
}

}  // namespace actionclient
