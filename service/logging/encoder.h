// Encoding of one record into its line: a JSON object with sorted keys, or
// the plain form "timestamp<TAB>level<TAB>content<TAB>key=value...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/err/error.h"
#include "service/logging/clock.h"
#include "service/logging/time_layout.h"
#include "service/logging/value.h"

namespace logging {

enum class ValueKind : uint8_t { kText, kInt, kDouble, kBool, kRaw };

// A field (or the content, key unused) as the encoder reads it; borrows its
// texts. Trivial, so that arrays of them cost nothing to set up: make one
// with the functions below or with `FieldView{}`.
struct FieldView {
  std::string_view key;
  ValueKind kind;
  std::string_view text;  // kText and kRaw
  int64_t i;
  double d;
  bool b;
  // The key, or key and text, are known to need no JSON escaping (the
  // writer's own texts): they are copied verbatim.
  bool verbatim_key;
  bool verbatim;

  static FieldView Text(std::string_view key, std::string_view text) {
    FieldView v{};
    v.key = key;
    v.text = text;
    return v;
  }
  // A text field whose key and text the caller knows need no escaping.
  static FieldView VerbatimText(std::string_view key, std::string_view text) {
    FieldView v = Text(key, text);
    v.verbatim_key = true;
    v.verbatim = true;
    return v;
  }
  static FieldView Bool(std::string_view key, bool b) {
    FieldView v{};
    v.key = key;
    v.kind = ValueKind::kBool;
    v.b = b;
    return v;
  }
  static FieldView Of(const Field& f);
  static FieldView OfValue(std::string_view key, const Value& value);
};

struct RecordView {
  const TimeLayout* layout = nullptr;
  LocalTime time;
  std::string_view level;
  FieldView content{};
  const FieldView* fields = nullptr;  // in record order
  size_t field_count = 0;
  // The text content is the system's own multi-line text (stack, severe and
  // alert records): the plain encoding keeps its line breaks.
  bool keep_line_breaks = false;
};

// Appends the record as a JSON object and a line feed. Keys are in ascending
// byte order; "@timestamp", "level" and "content" win over fields of the same
// name, and of other repeated keys the last one wins. Fails for values JSON
// cannot hold (NaN, infinities, malformed raw JSON).
common::Error AppendJson(const RecordView& r, std::string* out);

// Appends the plain form, one line: keys and texts with their control
// characters escaped (AppendOneLine), text content unchanged only when
// `r.keep_line_breaks`; other content in its JSON form and a line feed.
// `color` wraps the level in terminal colours.
common::Error AppendPlain(const RecordView& r, bool color, std::string* out);

// Appends `s` with every control character (bytes below 0x20, and 0x7f)
// escaped: \n, \r and \t as such, the others as \xHH. Outside text so
// written cannot end the line or start a field of its own. Backslashes are
// not escaped: the result is for reading, not for decoding.
void AppendOneLine(std::string_view s, std::string* out);

}  // namespace logging
