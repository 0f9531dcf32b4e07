// The stack of every thread of the process, as text. Other threads are asked
// for their stack one at a time through a real-time signal (SIGRTMIN+4) whose
// handler records the frames; a thread that does not answer within 200 ms is
// listed without frames. Not reentrant: called from the signal watcher only.
#pragma once

#include <string>

namespace lifecycle {

// Installs the handler of the stack signal; call once before the first dump.
void InstallStackSignal();

// One block per thread: "thread <tid> [<name>]:" and one frame per line.
std::string AllThreadStacks();

}  // namespace lifecycle
