// JSON pieces as the log records write them: strings with <, > and & escaped
// as \u003c, \u003e, \u0026 and invalid UTF-8 replaced by U+FFFD; numbers in
// their shortest exact form; raw JSON values checked and compacted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/err/error.h"

namespace logging {

// Appends `s` as a quoted JSON string. Short texts that need no escaping are
// copied whole; longer ones are escaped sixteen bytes at a time where the
// processor allows, giving exactly what AppendJsonStringBytewise gives.
void AppendJsonString(std::string_view s, std::string* out);
// The same, one byte (or sequence) at a time: the reference form.
void AppendJsonStringBytewise(std::string_view s, std::string* out);
// Whether `s` goes into a JSON string as it stands (nothing to escape or replace).
bool JsonPlain(std::string_view s);
void AppendInt(int64_t v, std::string* out);
// Appends `v` as a JSON number; NaN and infinities fail ("json: unsupported value: NaN").
common::Error AppendJsonDouble(double v, std::string* out);
// Appends `v` the way plain text shows it (1.5, 100000, 1e+06, NaN).
void AppendPlainDouble(double v, std::string* out);
// Appends a raw JSON value without insignificant white space and with <, >
// and & escaped; fails (appending nothing) when `json` is not one valid value.
common::Error AppendRawJson(std::string_view json, std::string* out);

}  // namespace logging
