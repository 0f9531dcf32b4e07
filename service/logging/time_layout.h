// Timestamp layouts in reference-moment notation: a layout is the moment
// Mon Jan 2 15:04:05 2006, zone -07:00 ("MST"), written the way every
// timestamp is to be written, e.g. "2006-01-02 15:04:05.000 -07:00".
// The layout is parsed once; formatting only appends digits and literals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/logging/clock.h"

namespace logging {

class TimeLayout {
 public:
  explicit TimeLayout(std::string_view layout);

  // Appends `t` written in this layout. Each thread keeps the text of the
  // last moment it wrote, so moments within one step of the layout's finest
  // element (e.g. the same millisecond) cost one copy, and, in a layout with
  // one fraction element, moments within the same second rewrite only it.
  void AppendTo(const LocalTime& t, std::string* out) const;
  std::string Format(const LocalTime& t) const;

 private:
  struct Chunk {
    std::string literal;  // written before the element
    int element = 0;      // 0: none (trailing literal)
    int frac_digits = 0;  // fraction elements: number of digits
    char frac_sep = '.';
  };
  // Where the fraction element went in a written text.
  struct FracSpan {
    size_t at = 0;
    size_t len = 0;
  };
  // Writes `t`; *frac gets the place of the fraction when there is one
  // fraction element.
  void Write(const LocalTime& t, std::string* out, FracSpan* frac = nullptr) const;
  void WriteFraction(const Chunk& c, int nanos, std::string* out) const;

  std::vector<Chunk> chunks_;
  int frac_index_ = -1;  // the chunk of the one fraction element, if only one
  uint64_t id_;          // tells layouts apart in the per-thread cache
  int64_t frac_step_;    // nanoseconds the finest fraction element shows
};

// "2006-01-02T15:04:05.000Z07:00": milliseconds and the zone offset, "Z" in UTC.
const TimeLayout& DefaultTimeLayout();
// "2006-01-02": the local date, as in daily backup names.
std::string FormatDate(const LocalTime& t);
// "2006-01-02T15:04:05Z07:00".
std::string FormatRfc3339(const LocalTime& t);

}  // namespace logging
