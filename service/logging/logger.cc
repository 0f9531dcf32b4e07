// Call loggers: what they add to each of their records.
#include <cstring>
#include <string>
#include <utility>

#include "service/logging/logging.h"

namespace logging {

// Keeps the first duration in the fixed buffer inside state_ and notes how many fields precede it;
// a second one, or a text too long for the buffer, becomes an ordinary field.
void Logger::AddDuration(std::chrono::nanoseconds d) {
  std::string text = FormatMillis(d);
  if (state_.duration_len == 0 && text.size() <= sizeof state_.duration) {
    std::memcpy(state_.duration, text.data(), text.size());
    state_.duration_len = static_cast<uint8_t>(text.size());
    state_.duration_at = state_.fields.size();
    return;
  }
  state_.fields.push_back(Field{"duration", std::move(text)});
}

Logger Logger::WithDuration(std::chrono::nanoseconds d) const& {
  Logger l = *this;
  l.AddDuration(d);
  return l;
}

// Called on a temporary, so its state is moved on rather than copied.
Logger Logger::WithDuration(std::chrono::nanoseconds d) && {
  AddDuration(d);
  return std::move(*this);
}

Logger Logger::WithFields(std::vector<Field> fields) const {
  Logger l = *this;
  for (auto& f : fields) l.state_.fields.push_back(std::move(f));
  return l;
}

}  // namespace logging
