// Which answers of an instance prove that the call did not run, so that it
// may go to another instance without running twice: the refusals the service
// gives before an operation starts or before its first write, and the
// cancellation a stopping instance gives to calls it has received but not
// started. Stateless; safe from any thread.
#pragma once

#include <grpcpp/support/status.h>

namespace actionclient {

// True for:
//   UNAVAILABLE "server busy: too many calls waiting"  (the call's waiting line)
//   UNAVAILABLE "log service busy: N exchanges already under way"  (a write
//       takes its exchange's place before it stores anything)
//   UNAVAILABLE "database busy: N statements already under way"  (the store's
//       bulkhead; a write's one statement, before anything else is written)
//   UNAVAILABLE "token check busy: N redis lookups already under way"  (the
//       token check, before the call reaches its operation)
//   UNKNOWN "circuit breaker is open"  (a method's breaker, or the store's)
//   UNKNOWN "service overloaded"  (load shedding)
//   CANCELLED, when this client did not cancel and the deadline has not passed
// Not for any other UNAVAILABLE: a connection lost after the call was sent
// may have carried it to the instance.
bool RefusedWithoutRunning(const grpc::Status& status, bool before_deadline);

}  // namespace actionclient
