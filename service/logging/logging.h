// The process-wide log system: call loggers bound to a call's context and
// process-wide writers. Every record the service writes goes through here.
// Until SetUp runs, records go to the console as JSON with threshold "debug".
// Formats use fmt syntax ("{}"); the call site is captured automatically.
// In the plain encoding every record is one line: control characters in its
// texts are escaped, except in the system's own multi-line records (stack,
// severe and alert). Thread-safe: any thread may write at any time.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/err/error.h"
#include "service/logging/duration.h"
#include "service/logging/environment.h"
#include "service/logging/host.h"
#include "service/logging/level.h"
#include "service/logging/log_conf.h"
#include "service/logging/value.h"

namespace logging {

// A text (or format) together with the location of the statement that wrote
// it, which becomes the record's "caller" field.
struct LocatedText {
  template <typename S>
  LocatedText(const S& s,  // NOLINT: converts implicitly
              std::source_location where = std::source_location::current())
      : text(s), loc(where) {}
  std::string_view text;
  std::source_location loc;
};

// What a call logger adds to each of its records: the call's trace and span,
// and its fields. The first duration is kept inline (no allocation); it takes
// its place among the fields at `duration_at`.
struct LoggerState {
  common::TraceIds trace;
  std::vector<Field> fields;
  char duration[32] = {};
  uint8_t duration_len = 0;
  size_t duration_at = 0;
};

// Whether a record of `level` would be written under the current settings.
bool Enabled(Level level);

// Writes one record (used by the functions below; rarely called directly).
// `content` is text unless `raw` holds a JSON value; `loc`, when given, becomes
// the "caller" field. `logger` is null for process-wide records.
void Write(Level level, const LoggerState* logger, std::string_view content, const RawJson* raw,
           std::vector<Field> fields, const std::source_location* loc);

// Text content that JsonPlain (json_text.h) accepts, which the JSON encoding
// therefore copies without looking at it: for long texts whose writer knows
// their bytes already.
struct PlainContent {
  std::string_view text;
};
void Write(Level level, const LoggerState* logger, PlainContent content,
           const std::source_location* loc);

// Formats `f` with `args` (fmt syntax) and writes the result as text content.
// Nothing is formatted for a record the threshold drops; a format that does
// not fit its arguments is written as it stands, followed by the reason.
void Writef(Level level, const LoggerState* logger, const LocatedText& f, fmt::format_args args);

// A logger bound to one call: its records carry the call's trace and span.
class Logger {
 public:
  explicit Logger(const common::Context& ctx) { state_.trace = ctx.trace(); }
  Logger() = default;

  // Adds the field "duration" (milliseconds, one decimal, "ms") to every record.
  Logger WithDuration(std::chrono::nanoseconds d) const&;
  Logger WithDuration(std::chrono::nanoseconds d) &&;
  // Adds the given fields to every record.
  Logger WithFields(std::vector<Field> fields) const;

#define LOGGING_LEVEL_METHODS(Name, Lvl)                                                        \
  void Name(LocatedText t) const { Write(Lvl, &state_, t.text, nullptr, {}, &t.loc); }          \
  template <typename... A>                                                                      \
  void Name##f(LocatedText f, A&&... args) const {                                              \
    Writef(Lvl, &state_, f, fmt::make_format_args(args...));                                    \
  }                                                                                             \
  void Name##v(RawJson v, std::source_location loc = std::source_location::current()) const {   \
    Write(Lvl, &state_, {}, &v, {}, &loc);                                                      \
  }                                                                                             \
  void Name##w(LocatedText t, std::vector<Field> fields) const {                                \
    Write(Lvl, &state_, t.text, nullptr, std::move(fields), &t.loc);                            \
  }                                                                                             \
  void Name(PlainContent c, std::source_location loc = std::source_location::current()) const { \
    Write(Lvl, &state_, c, &loc);                                                               \
  }
  LOGGING_LEVEL_METHODS(Debug, Level::kDebug)
  LOGGING_LEVEL_METHODS(Info, Level::kInfo)
  LOGGING_LEVEL_METHODS(Error, Level::kError)
  LOGGING_LEVEL_METHODS(Slow, Level::kSlow)
#undef LOGGING_LEVEL_METHODS

 private:
  void AddDuration(std::chrono::nanoseconds d);

  LoggerState state_;
};

// Process-wide writers (no trace or span).
inline void Info(LocatedText t) { Write(Level::kInfo, nullptr, t.text, nullptr, {}, &t.loc); }
template <typename... A>
void Infof(LocatedText f, A&&... args) {
  Writef(Level::kInfo, nullptr, f, fmt::make_format_args(args...));
}
inline void Error(LocatedText t) { Write(Level::kError, nullptr, t.text, nullptr, {}, &t.loc); }
template <typename... A>
void Errorf(LocatedText f, A&&... args) {
  Writef(Level::kError, nullptr, f, fmt::make_format_args(args...));
}
template <typename... A>
void Statf(LocatedText f, A&&... args) {
  Writef(Level::kStat, nullptr, f, fmt::make_format_args(args...));
}
// The value's text, a line feed and the current stack trace. In the file modes
// at most one per StackCooldownMillis; the next one written after drops is
// preceded by the error record "Discarded <n> error messages".
void Stack(std::string_view value, std::source_location loc = std::source_location::current());
// An alert record (always written; see the alert reports for rate limiting).
void Alert(std::string_view text);
// A severe record (level "fatal"), always written.
void Severe(std::string_view text);
// Message, two line feeds, stack trace: once on the fallback output, once as a
// severe record; then ends the process with status 1.
[[noreturn]] void SevereExit(const common::Error& err);

// The fallback output, where the log system reports its own failures: writes
// `text` to standard error after the local date and time ("YYYY/MM/DD
// hh:mm:ss "), ending it with a line feed.
void WriteDatedStderr(std::string_view text);

// Applies the Log settings once; later calls are ignored. Fails when the file
// or volume destination cannot be set up.
common::Error SetUp(const LogConf& conf);
// Drains and closes file destinations (first failure returned); later records
// go to a fresh console writer.
common::Error Close();
// Closes any file destination and starts the log system afresh in `env`, as
// the process starts it in the default one: console, JSON, threshold "debug",
// SetUp allowed again, the stack cool-down cleared. Only while no other
// thread writes records.
void Restart(const Environment& env = {});

// The current stack trace of the calling thread, as text.
std::string CurrentStack();

}  // namespace logging
