// Faults: exceptions that escape an operation. Every throw in the process
// notes the thrower's stack (raw addresses, in a per-thread slot), so that a
// link catching the exception further out can still tell where it came from;
// the stack is turned into function names and source lines (from the
// program's debug information) only when a fault is reported.
#pragma once

#include <string>

namespace envelope {

struct Fault {
  std::string value;  // the exception's text ("unknown exception" without one)
  std::string stack;  // where it was thrown, one "function\n\tfile:line\n" per frame
};

// Call only inside a catch block: the exception being handled and the stack
// of the most recent throw on this thread.
Fault CurrentFault();

// "<value>\n\n<stack>": the error record of a fault.
std::string FaultRecord(const Fault& fault);

// `inner` carried on from where this is called (to the thread that answers
// for it): the value is the record of `inner`, the stack the caller's.
Fault CarriedFault(const Fault& inner);

namespace internal {
// The raw stack of the most recent throw on this thread (in throw_hook.cc).
int LastThrowFrames(void** out, int max);
}  // namespace internal

}  // namespace envelope
