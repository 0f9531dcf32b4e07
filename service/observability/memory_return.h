// Gives the memory the allocator holds free back to the system. glibc keeps
// what each thread's arena frees for that arena to reuse, so a service whose
// many threads peak at different times creeps up in resident memory long after
// its use has stopped growing; returning the free pages every 10 s keeps
// resident memory close to what is in use, soon after a peak has passed.
#pragma once

#include <chrono>

namespace observability {

// Returns the free pages of every arena now; a few milliseconds at most.
void ReturnFreeMemory();

// Calls ReturnFreeMemory every `period` on a thread of its own until the
// process ends. Later calls do nothing.
void StartMemoryReturn(std::chrono::nanoseconds period = std::chrono::seconds(10));

}  // namespace observability
