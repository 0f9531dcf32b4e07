#include "service/observability/memory_return.h"

#include <malloc.h>

#include "service/observability/periodic_task.h"

namespace observability {

void ReturnFreeMemory() { (void)::malloc_trim(0); }

void StartMemoryReturn(std::chrono::nanoseconds period) {
  // Never destroyed: its task runs until the process ends.
  static PeriodicTask* task = [period] {
    auto* t = new PeriodicTask();
    t->Start(period, ReturnFreeMemory);
    return t;
  }();
  (void)task;
}

}  // namespace observability
