#include "service/config_loader/schema.h"

namespace config_loader {

std::string Key::MessageName() const {
  if (!props.Declared()) return name;
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Props::DurationText(std::chrono::nanoseconds v) {
  struct Unit {
    const char* name;
    std::chrono::nanoseconds size;
  };
  static constexpr Unit kUnits[] = {{"h", std::chrono::hours(1)},
                                    {"m", std::chrono::minutes(1)},
                                    {"s", std::chrono::seconds(1)},
                                    {"ms", std::chrono::milliseconds(1)},
                                    {"us", std::chrono::microseconds(1)}};
  if (v == std::chrono::nanoseconds::zero()) return "0";
  for (const Unit& u : kUnits) {
    if (v % u.size == std::chrono::nanoseconds::zero()) return std::to_string(v / u.size) + u.name;
  }
  return std::to_string(v.count()) + "ns";
}

}  // namespace config_loader
