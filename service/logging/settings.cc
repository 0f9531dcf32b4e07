#include "service/logging/settings.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "service/logging/console_writer.h"

namespace logging {

namespace {

// Function-local statics, so that records written while other files are
// still being initialised find them ready.
std::atomic<const Settings*>& SettingsSlot() {
  static std::atomic<const Settings*> settings{new Settings};
  return settings;
}
std::atomic<Destination*>& DestinationSlot() {
  static std::atomic<Destination*> dest{new ConsoleWriter};
  return dest;
}

// Replaced settings and destinations: kept, never freed.
void Retire(const void* p) {
  static std::mutex mu;
  static auto* retired = new std::vector<const void*>;
  std::lock_guard<std::mutex> lock(mu);
  retired->push_back(p);
}

}  // namespace

const Settings& CurrentSettings() { return *SettingsSlot().load(std::memory_order_acquire); }

void ReplaceSettings(Settings* s) { Retire(SettingsSlot().exchange(s, std::memory_order_acq_rel)); }

Destination& CurrentDestination() { return *DestinationSlot().load(std::memory_order_acquire); }

Destination* ReplaceDestination(Destination* d) {
  Destination* old = DestinationSlot().exchange(d, std::memory_order_acq_rel);
  Retire(old);
  return old;
}

}  // namespace logging
