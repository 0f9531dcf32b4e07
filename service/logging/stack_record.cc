// Stack records: a value, a line feed and the writing thread's stack trace,
// rate-limited in the file modes.
#include <fmt/format.h>

#include <string>

#include "service/logging/clock.h"
#include "service/logging/encoder.h"
#include "service/logging/logging.h"
#include "service/logging/settings.h"
#include "service/logging/stack_cooldown.h"

namespace logging {

bool StackCooldown::Admit(int64_t now_ms, int64_t cooldown_ms, int64_t* dropped) {
  if (now_ms - last_.load(std::memory_order_acquire) <= cooldown_ms) {
    dropped_.fetch_add(1, std::memory_order_acq_rel);
    return false;
  }
  last_.store(now_ms, std::memory_order_release);
  *dropped = dropped_.exchange(0, std::memory_order_acq_rel);
  return true;
}

void StackCooldown::Reset() {
  last_.store(0);
  dropped_.store(0);
}

StackCooldown& ProcessStackCooldown() {
  static auto* cooldown = new StackCooldown;
  return *cooldown;
}

void Stack(std::string_view value, std::source_location loc) {
  const Settings& s = CurrentSettings();
  if (!Enabled(s, Level::kStack)) return;
  if (CurrentDestination().LimitsStacks()) {
    int64_t dropped = 0;
    if (!ProcessStackCooldown().Admit(MonoMillis(), s.stack_cooldown_ms, &dropped)) return;
    if (dropped > 0) {
      Write(Level::kError, nullptr, fmt::format("Discarded {} error messages", dropped), nullptr,
            {}, &loc);
    }
  }
  // The record keeps the line breaks of the trace; in the plain encoding the
  // value's own are escaped, since it may carry outside text.
  std::string text;
  if (s.plain_encoding) {
    AppendOneLine(value, &text);
  } else {
    text.assign(value);
  }
  text += '\n';
  text += CurrentStack();
  Write(Level::kStack, nullptr, text, nullptr, {}, nullptr);
}

}  // namespace logging
