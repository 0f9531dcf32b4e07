// Duration texts used in log records: FormatDuration gives the short human
// form (500ns, 1.5µs, 1.234ms, 5.5s, 1m30s, 2h0m0s); FormatMillis gives the
// "duration" field form, milliseconds with one decimal ("12.3ms").
#pragma once

#include <chrono>
#include <string>

namespace logging {

std::string FormatDuration(std::chrono::nanoseconds d);
std::string FormatMillis(std::chrono::nanoseconds d);

}  // namespace logging
