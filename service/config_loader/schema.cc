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

}  // namespace config_loader
