/*
 * Turns a layout, written as a sample of the reference time 2006-01-02 15:04:05, into a list of
 * chunks, and writes local times through it. The constructor parses once: NextElement finds each
 * element, and the text before it becomes the chunk's literal. Write then walks the chunks for a
 * given time. AppendTo puts a per-thread cache of the last text in front of Write, whereas Format
 * always writes afresh.
 */
#include "service/logging/time_layout.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace logging {

namespace {

enum Element {
  kNone = 0,
  kLongMonth,              // January
  kMonth,                  // Jan
  kNumMonth,               // 1
  kZeroMonth,              // 01
  kLongWeekDay,            // Monday
  kWeekDay,                // Mon
  kDay,                    // 2
  kUnderDay,               // _2
  kZeroDay,                // 02
  kUnderYearDay,           // __2
  kZeroYearDay,            // 002
  kHour,                   // 15
  kHour12,                 // 3
  kZeroHour12,             // 03
  kMinute,                 // 4
  kZeroMinute,             // 04
  kSecond,                 // 5
  kZeroSecond,             // 05
  kLongYear,               // 2006
  kYear,                   // 06
  kPM,                     // PM
  kpm,                     // pm
  kTZ,                     // MST
  // AppendZone tests for the Z forms by range, so these five must stay adjacent, with this one
  // first and kISO8601ColonSecondsTZ last.
  kISO8601TZ,              // Z0700
  kISO8601SecondsTZ,       // Z070000
  kISO8601ShortTZ,         // Z07
  kISO8601ColonTZ,         // Z07:00
  kISO8601ColonSecondsTZ,  // Z07:00:00
  kNumTZ,                  // -0700
  kNumSecondsTz,           // -070000
  kNumShortTZ,             // -07
  kNumColonTZ,             // -07:00
  kNumColonSecondsTZ,      // -07:00:00
  kFracSecond0,            // .000, ,000
  kFracSecond9,            // .999, ,999
};

// `i` may equal the length of `s` but not exceed it, or substr throws; a remainder that is too
// short compares unequal.
bool StartsWith(std::string_view s, size_t i, std::string_view what) {
  return s.substr(i, what.size()) == what;
}

// Keeps words such as "Month" or "Janet" literal instead of replacing their first three letters.
bool StartsWithLower(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= 'a' && s[i] <= 'z';
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

struct Found {
  size_t start = 0;  // where the element begins
  size_t end = 0;    // first byte after it
  int element = kNone;
  int frac_digits = 0;
  char frac_sep = '.';
};

// Finds the first layout element at or after `from`.
Found NextElement(std::string_view l, size_t from) {
  for (size_t i = from; i < l.size(); ++i) {
    auto hit = [&](size_t len, int element) { return Found{i, i + len, element}; };
    switch (l[i]) {
      case 'J':
        if (StartsWith(l, i, "January")) return hit(7, kLongMonth);
        if (StartsWith(l, i, "Jan") && !StartsWithLower(l, i + 3)) return hit(3, kMonth);
        break;
      case 'M':
        if (StartsWith(l, i, "Monday")) return hit(6, kLongWeekDay);
        if (StartsWith(l, i, "Mon") && !StartsWithLower(l, i + 3)) return hit(3, kWeekDay);
        if (StartsWith(l, i, "MST")) return hit(3, kTZ);
        break;
      case '0':
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          static const int kZeroForms[] = {kZeroMonth,  kZeroDay,    kZeroHour12,
                                           kZeroMinute, kZeroSecond, kYear};
          // Indexed by the second digit: "04" gives index 3, the zero-padded minute.
          return hit(2, kZeroForms[l[i + 1] - '1']);
        }
        if (StartsWith(l, i, "002")) return hit(3, kZeroYearDay);
        break;
      case '1':
        if (StartsWith(l, i, "15")) return hit(2, kHour);
        return hit(1, kNumMonth);
      case '2':
        if (StartsWith(l, i, "2006")) return hit(4, kLongYear);
        return hit(1, kDay);
      case '_':
        if (StartsWith(l, i, "_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (StartsWith(l, i + 1, "2006")) return Found{i + 1, i + 5, kLongYear};
          return hit(2, kUnderDay);
        }
        if (StartsWith(l, i, "__2")) return hit(3, kUnderYearDay);
        break;
      case '3':
        return hit(1, kHour12);
      case '4':
        return hit(1, kMinute);
      case '5':
        return hit(1, kSecond);
      case 'P':
        if (StartsWith(l, i, "PM")) return hit(2, kPM);
        break;
      case 'p':
        if (StartsWith(l, i, "pm")) return hit(2, kpm);
        break;
      case '-':
        // "-0700" is a prefix of "-070000", and "-07" of all the others, so the order of these
        // tests matters; the Z forms below follow the same order.
        if (StartsWith(l, i, "-070000")) return hit(7, kNumSecondsTz);
        if (StartsWith(l, i, "-07:00:00")) return hit(9, kNumColonSecondsTZ);
        if (StartsWith(l, i, "-0700")) return hit(5, kNumTZ);
        if (StartsWith(l, i, "-07:00")) return hit(6, kNumColonTZ);
        if (StartsWith(l, i, "-07")) return hit(3, kNumShortTZ);
        break;
      case 'Z':
        if (StartsWith(l, i, "Z070000")) return hit(7, kISO8601SecondsTZ);
        if (StartsWith(l, i, "Z07:00:00")) return hit(9, kISO8601ColonSecondsTZ);
        if (StartsWith(l, i, "Z0700")) return hit(5, kISO8601TZ);
        if (StartsWith(l, i, "Z07:00")) return hit(6, kISO8601ColonTZ);
        if (StartsWith(l, i, "Z07")) return hit(3, kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char digit = l[i + 1];
          size_t j = i + 1;
          while (j < l.size() && l[j] == digit) ++j;
          // Only a run of digits that ends here is a fraction.
          if (!IsDigit(l, j)) {
            Found f{i, j, digit == '0' ? kFracSecond0 : kFracSecond9};
            f.frac_digits = static_cast<int>(j - (i + 1));
            f.frac_sep = l[i];
            return f;
          }
        }
        break;
      default:
        break;
    }
  }
  // Start and end both at the end of the layout: the caller takes the whole rest as literal and
  // its loop ends.
  return Found{l.size(), l.size(), kNone};
}

// Appends `v` in decimal, left-padded with `pad` to `width` characters.
void AppendInt(std::string* out, int v, int width, char pad = '0') {
  char buf[16];
  int n = 0;
  unsigned u = v < 0 ? static_cast<unsigned>(-v) : static_cast<unsigned>(v);
  // Digits come out lowest first and are written back in reverse; the do-while makes zero yield
  // one digit.
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // The sign precedes the padding and does not count towards `width`: -5 at width 4 gives "-0005".
  if (v < 0) out->push_back('-');
  for (int i = n; i < width; ++i) out->push_back(pad);
  while (n > 0) out->push_back(buf[--n]);
}

// Indexed by month - 1. The short names are the first three letters of these, and the same holds
// for the days, where index 0 is Sunday.
const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

// `offset` is in seconds east of UTC. 19800 is 330 minutes and gives "+05:30" in a colon form,
// "+0530" without the colon and "+05" in a short form.
void AppendZone(std::string* out, int element, int offset) {
  bool iso = element >= kISO8601TZ && element <= kISO8601ColonSecondsTZ;
  // Only the Z forms shorten a zero offset; the numeric ones write it out, as in "+00:00".
  if (iso && offset == 0) {
    out->push_back('Z');
    return;
  }
  int zone = offset / 60;  // minutes
  int abs_offset = offset < 0 ? -offset : offset;
  if (zone < 0) {
    out->push_back('-');
    zone = -zone;
  } else {
    out->push_back('+');
  }
  AppendInt(out, zone / 60, 2);
  bool colon = element == kISO8601ColonTZ || element == kNumColonTZ ||
               element == kISO8601ColonSecondsTZ || element == kNumColonSecondsTZ;
  if (colon) out->push_back(':');
  if (element != kNumShortTZ && element != kISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  bool seconds = element == kISO8601SecondsTZ || element == kNumSecondsTz ||
                 element == kISO8601ColonSecondsTZ || element == kNumColonSecondsTZ;
  if (seconds) {
    if (colon) out->push_back(':');
    // Taken from the absolute offset, because `zone` has already lost the seconds and a negative
    // remainder would print a second sign.
    AppendInt(out, abs_offset % 60, 2);
  }
}

void AppendFraction(std::string* out, int nanos, int digits, bool trim, char sep) {
  // Nanoseconds have nine digits and `buf` holds no more, so a longer run in the layout is cut to
  // nine.
  if (digits > 9) digits = 9;
  int v = nanos;
  // Truncates, never rounds: 999999999 at three digits is 999, so a fraction cannot carry into the
  // second.
  for (int i = digits; i < 9; ++i) v /= 10;
  char buf[9];
  // Filled from the back so that leading zeros survive: 7000000 ns at three digits gives "007".
  for (int i = digits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int n = digits;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    // A trimmed fraction of zero writes nothing, not even the separator.
    if (n == 0) return;
  }
  out->push_back(sep);
  out->append(buf, static_cast<size_t>(n));
}

// Identifies a layout in the per-thread cache. Ids start at 1, since 0 there means that nothing is
// cached. Relaxed order is enough because only uniqueness matters.
uint64_t NextLayoutId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Whether two broken-down moments write alike in every layout.
bool SameMoment(const LocalTime& a, const LocalTime& b) {
  return a.nanos == b.nanos && a.second == b.second && a.minute == b.minute && a.hour == b.hour &&
         a.day == b.day && a.month == b.month && a.year == b.year && a.offset == b.offset &&
         a.weekday == b.weekday && a.yearday == b.yearday && std::strcmp(a.zone, b.zone) == 0;
}

}  // namespace

// The step starts at a full second, so a layout without fractions reuses one text for the whole
// second.
TimeLayout::TimeLayout(std::string_view layout) : id_(NextLayoutId()), frac_step_(1000000000) {
  size_t pos = 0;
  while (pos < layout.size()) {
    Found f = NextElement(layout, pos);
    Chunk c;
    c.literal = std::string(layout.substr(pos, f.start - pos));
    c.element = f.element;
    c.frac_digits = f.frac_digits;
    c.frac_sep = f.frac_sep;
    if (c.element == kFracSecond0 || c.element == kFracSecond9) {
      // The smallest change in nanoseconds that this fraction can show: three digits give 1000000,
      // nine or more give 1. The minimum keeps the finest fraction when there are several.
      int64_t step = 1;
      for (int i = std::min(c.frac_digits, 9); i < 9; ++i) step *= 10;
      frac_step_ = std::min(frac_step_, step);
    }
    chunks_.push_back(std::move(c));
    pos = f.end;
  }
  int fractions = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    if (chunks_[i].element == kFracSecond0 || chunks_[i].element == kFracSecond9) {
      ++fractions;
      frac_index_ = static_cast<int>(i);
    }
  }
  // The cache remembers the place of a single fraction, so with none or several AppendTo has to
  // rewrite the whole text.
  if (fractions != 1) frac_index_ = -1;
}

// Each thread keeps one entry, shared by all layouts, so no lock is needed; alternating between
// layouts on a thread replaces it each time.
void TimeLayout::AppendTo(const LocalTime& t, std::string* out) const {
  struct Last {
    uint64_t layout = 0;
    LocalTime moment;
    std::string text;
    FracSpan frac;
  };
  thread_local Last last;
  LocalTime key = t;
  // Rounds down to what the layout can show: with ".000", 123456789 becomes 123000000, so calls
  // within the same millisecond find equal keys.
  key.nanos = static_cast<int>(t.nanos - t.nanos % frac_step_);
  if (last.layout != id_ || !SameMoment(last.moment, key)) {
    LocalTime second = key;
    // Borrowing the cached nanoseconds makes the comparison below cover everything except the
    // fraction.
    second.nanos = last.moment.nanos;
    if (frac_index_ >= 0 && last.layout == id_ && SameMoment(last.moment, second)) {
      // Same second: only the fraction changes.
      std::string digits;
      WriteFraction(chunks_[static_cast<size_t>(frac_index_)], t.nanos, &digits);
      last.text.replace(last.frac.at, last.frac.len, digits);
      // Fractions of nines vary in length and may vanish, so the length is renewed; the start
      // stays put because nothing before it changed.
      last.frac.len = digits.size();
    } else {
      // The span recorded by Write is an offset into this string, which therefore has to start out
      // empty.
      last.text.clear();
      Write(t, &last.text, &last.frac);
    }
    last.layout = id_;
    last.moment = key;
  }
  out->append(last.text);
}

void TimeLayout::WriteFraction(const Chunk& c, int nanos, std::string* out) const {
  AppendFraction(out, nanos, c.frac_digits, c.element == kFracSecond9, c.frac_sep);
}

// `frac`, when not null, receives the place of the fraction in `out`, separator included. The
// month must be 1 to 12 and the weekday 0 to 6, as both index name tables.
void TimeLayout::Write(const LocalTime& t, std::string* out, FracSpan* frac) const {
  for (const Chunk& c : chunks_) {
    out->append(c.literal);
    switch (c.element) {
      case kNone:
        break;
      case kLongMonth:
        out->append(kLongMonths[t.month - 1]);
        break;
      case kMonth:
        out->append(kLongMonths[t.month - 1], 3);
        break;
      case kNumMonth:
        AppendInt(out, t.month, 0);
        break;
      case kZeroMonth:
        AppendInt(out, t.month, 2);
        break;
      case kLongWeekDay:
        out->append(kLongDays[t.weekday]);
        break;
      case kWeekDay:
        out->append(kLongDays[t.weekday], 3);
        break;
      case kDay:
        AppendInt(out, t.day, 0);
        break;
      case kUnderDay:
        AppendInt(out, t.day, 2, ' ');
        break;
      case kZeroDay:
        AppendInt(out, t.day, 2);
        break;
      case kUnderYearDay:
        AppendInt(out, t.yearday, 3, ' ');
        break;
      case kZeroYearDay:
        AppendInt(out, t.yearday, 3);
        break;
      case kHour:
        AppendInt(out, t.hour, 2);
        break;
      case kHour12:
        // Hours 0 and 12 both read 12, and 13 reads 1.
        AppendInt(out, t.hour % 12 == 0 ? 12 : t.hour % 12, 0);
        break;
      case kZeroHour12:
        AppendInt(out, t.hour % 12 == 0 ? 12 : t.hour % 12, 2);
        break;
      case kMinute:
        AppendInt(out, t.minute, 0);
        break;
      case kZeroMinute:
        AppendInt(out, t.minute, 2);
        break;
      case kSecond:
        AppendInt(out, t.second, 0);
        break;
      case kZeroSecond:
        AppendInt(out, t.second, 2);
        break;
      case kLongYear:
        AppendInt(out, t.year, 4);
        break;
      case kYear:
        AppendInt(out, t.year % 100, 2);
        break;
      case kPM:
        out->append(t.hour >= 12 ? "PM" : "AM");
        break;
      case kpm:
        out->append(t.hour >= 12 ? "pm" : "am");
        break;
      case kTZ:
        if (!t.zone_name().empty()) {
          out->append(t.zone_name());
        } else {
          // A zone without a name is written as its offset, such as "+0800".
          AppendZone(out, kNumTZ, t.offset);
        }
        break;
      case kFracSecond0:
      case kFracSecond9:
        if (frac != nullptr) frac->at = out->size();
        WriteFraction(c, t.nanos, out);
        if (frac != nullptr) frac->len = out->size() - frac->at;
        break;
      // Only the numeric and Z offset forms are left here. A new element without its own case
      // would also be written as an offset.
      default:
        AppendZone(out, c.element, t.offset);
        break;
    }
  }
}

std::string TimeLayout::Format(const LocalTime& t) const {
  std::string out;
  Write(t, &out);
  return out;
}

// Built on first use and never destroyed, so the reference stays valid even while static objects
// are torn down at exit.
const TimeLayout& DefaultTimeLayout() {
  static const TimeLayout* layout = new TimeLayout("2006-01-02T15:04:05.000Z07:00");
  return *layout;
}

// Zero-padded with the year first, as in "2024-03-05", so that text order is date order, which the
// daily rule's expiry depends on.
std::string FormatDate(const LocalTime& t) {
  static const TimeLayout* layout = new TimeLayout("2006-01-02");
  return layout->Format(t);
}

// Has no fraction, so two calls within one second give the same text, as in
// "2024-03-05T14:07:09+08:00"; at offset zero it ends in "Z".
std::string FormatRfc3339(const LocalTime& t) {
  static const TimeLayout* layout = new TimeLayout("2006-01-02T15:04:05Z07:00");
  return layout->Format(t);
}

}  // namespace logging
