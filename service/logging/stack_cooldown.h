// The rate limit of stack records in the file modes: one at most per
// cool-down, counted from process start; the records dropped meanwhile are
// counted, and the count is handed to the next record admitted. Lock-free;
// any thread may ask.
#pragma once

#include <atomic>
#include <cstdint>

namespace logging {

class StackCooldown {
 public:
  // Whether a stack record at `now_ms` (milliseconds since process start) is
  // written. When it is, `*dropped` receives the number dropped before it.
  bool Admit(int64_t now_ms, int64_t cooldown_ms, int64_t* dropped);
  // Back to the state at process start.
  void Reset();

 private:
  std::atomic<int64_t> last_{0};  // when the last admitted record was written
  std::atomic<int64_t> dropped_{0};
};

// The one the process-wide stack records go through.
StackCooldown& ProcessStackCooldown();

}  // namespace logging
