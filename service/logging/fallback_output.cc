// The fallback output: where the log system reports its own failures.
#include <string>

#include "service/logging/clock.h"
#include "service/logging/console_writer.h"
#include "service/logging/logging.h"
#include "service/logging/time_layout.h"

namespace logging {

void WriteDatedStderr(std::string_view text) {
  static const TimeLayout* prefix = new TimeLayout("2006/01/02 15:04:05 ");
  std::string line;
  line.reserve(text.size() + 24);
  prefix->AppendTo(ToLocal(Now()), &line);
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  WriteAll(ConsoleErrFd(), line);
}

}  // namespace logging
