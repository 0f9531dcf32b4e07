/*
 * Turns a borrowed RecordView into bytes appended to the caller's string, as one JSON object or as
 * tab-separated text. A stored Value first becomes a FieldView, whose kind then picks the value
 * writer. The JSON path sorts pointers to the views and drops repeated keys while writing; the
 * plain path keeps the fields in record order. Both note the output length on entry and cut back
 * to it when a value cannot be encoded, so a failed record leaves the earlier bytes as they were.
 */
#include "service/logging/encoder.h"

#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "service/logging/json_text.h"

namespace logging {

namespace {

// Counts the three entries AppendJson adds itself: 13 caller fields still sort on the stack, 14
// make 17 entries and move the pointer array to the heap.
constexpr size_t kInlineFields = 16;

common::Error AppendJsonValue(const FieldView& v, std::string* out) {
  switch (v.kind) {
    case ValueKind::kText:
      AppendJsonString(v.text, out);
      return {};
    case ValueKind::kInt:
      AppendInt(v.i, out);
      return {};
    case ValueKind::kDouble:
      return AppendJsonDouble(v.d, out);
    case ValueKind::kBool:
      out->append(v.b ? "true" : "false");
      return {};
    case ValueKind::kRaw:
      return AppendRawJson(v.text, out);
  }
  return {};
}

// Text goes out unquoted here, and of the five kinds raw JSON alone can fail; a NaN that
// AppendJsonValue rejects is written as text.
common::Error AppendPlainValue(const FieldView& v, std::string* out) {
  switch (v.kind) {
    case ValueKind::kText:
      AppendOneLine(v.text, out);
      return {};
    case ValueKind::kInt:
      AppendInt(v.i, out);
      return {};
    case ValueKind::kDouble:
      AppendPlainDouble(v.d, out);
      return {};
    case ValueKind::kBool:
      out->append(v.b ? "true" : "false");
      return {};
    case ValueKind::kRaw:
      return AppendRawJson(v.text, out);
  }
  return {};
}

// The escape of a control character in the plain encoding.
std::string_view ControlEscape(unsigned char c, char (&buf)[4]) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      static const char kDigits[] = "0123456789abcdef";
      // High half first: 0x1b becomes \x1b. The returned view points into the caller's array and
      // is valid no longer than that array.
      buf[0] = '\\';
      buf[1] = 'x';
      buf[2] = kDigits[c >> 4];
      buf[3] = kDigits[c & 0xf];
      return std::string_view(buf, 4);
  }
}

// The unsigned parameter keeps bytes from 0x80 up, the parts of UTF-8 characters, from counting as
// below 0x20 where plain char is signed.
inline bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Offset of the first control character in `s`, or its size when there is none.
size_t FirstControl(std::string_view s) {
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: bytes below 0x20 (compared unsigned as
  // min(v, 0x1f) == v) and 0x7f.
  const __m128i below = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  // Runs while 16 whole bytes remain, so no load reads past the end of `s`; the byte loop below
  // takes the rest, or the whole text without SSE2.
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v), _mm_cmpeq_epi8(v, del));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // Bit k of the mask stands for byte k, so the lowest set bit is the first hit. The zero test
    // must come first: __builtin_ctz(0) is undefined.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i < s.size(); ++i) {
    if (IsControl(static_cast<unsigned char>(s[i]))) return i;
  }
  return s.size();
}

// Terminal colour of each level name (ECMA-48 SGR codes).
std::string_view ColorOf(std::string_view level) {
  if (level == "error" || level == "fatal" || level == "alert") return "31";
  if (level == "debug" || level == "slow") return "33";
  if (level == "stat") return "32";
  if (level == "info") return "34";
  // AppendPlain takes the empty code as a sign to write no escape sequence, neither the colour nor
  // the reset.
  return {};
}

// Byte order of keys; most keys differ in their first byte.
inline bool KeyLess(std::string_view a, std::string_view b) {
  // The shortcut compares unsigned, as string_view's own `<` does, so both paths give one order;
  // empty keys and equal first bytes need the full comparison.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

}  // namespace

FieldView FieldView::Of(const Field& f) { return OfValue(f.key, f.value); }

FieldView FieldView::OfValue(std::string_view key, const Value& value) {
  // The empty braces zero the view, so its kind starts as kText, the first enumerator, and both
  // verbatim flags start off.
  FieldView v{};
  v.key = key;
  // The case numbers follow the order of Value's alternatives. If that order changes, these cases
  // must change with it, or std::get throws for the wrong type.
  switch (value.index()) {
    case 0:
      v.text = std::get<std::string>(value);
      break;
    case 1:
      v.kind = ValueKind::kInt;
      v.i = std::get<int64_t>(value);
      break;
    case 2:
      v.kind = ValueKind::kDouble;
      v.d = std::get<double>(value);
      break;
    case 3:
      v.kind = ValueKind::kBool;
      v.b = std::get<bool>(value);
      break;
    default:
      v.kind = ValueKind::kRaw;
      v.text = std::get<RawJson>(value).json;
      break;
  }
  return v;
}

common::Error AppendJson(const RecordView& r, std::string* out) {
  // Kept per thread so that its buffer is reused between records. own[0] borrows it, so it must
  // stay unchanged until the line is written.
  thread_local std::string timestamp;
  timestamp.clear();
  r.layout->AppendTo(r.time, &timestamp);

  FieldView own[3];
  own[0] = FieldView::VerbatimText("@timestamp", timestamp);
  // A layout may produce characters that need escaping, so the flag set by VerbatimText is
  // replaced by a real check; if it fails, the text goes through AppendJsonValue.
  own[0].verbatim = JsonPlain(timestamp);
  own[1] = FieldView::VerbatimText("level", r.level);
  own[2] = r.content;
  own[2].key = "content";
  own[2].verbatim_key = true;

  // Every entry of the object, fields first so that the record's own keys,
  // added last, win; a stable sort keeps that order among equal keys.
  const FieldView* inline_entries[kInlineFields];
  std::vector<const FieldView*> heap_entries;
  size_t n = r.field_count + 3;
  const FieldView** entries = inline_entries;
  if (n > kInlineFields) {
    heap_entries.resize(n);
    entries = heap_entries.data();
  }
  for (size_t k = 0; k < r.field_count; ++k) entries[k] = &r.fields[k];
  for (size_t k = 0; k < 3; ++k) entries[r.field_count + k] = &own[k];
  // Insertion sort: an entry moves left past strictly greater keys alone, which is what makes it
  // stable. Fields b, a followed by the own keys end as @timestamp, a, b, content, level.
  for (size_t k = 1; k < n; ++k) {
    const FieldView* e = entries[k];
    size_t j = k;
    while (j > 0 && KeyLess(e->key, entries[j - 1]->key)) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = e;
  }

  size_t start = out->size();
  char open = '{';  // then the separator of the entries
  for (size_t k = 0; k < n; ++k) {
    const FieldView& e = *entries[k];
    // Equal keys are neighbours after the sort, so skipping an entry whose successor has the same
    // key leaves the last one added.
    if (k + 1 < n && entries[k + 1]->key == e.key) continue;
    if (e.verbatim_key) {
      // The writer's own key (and text): copied as they stand.
      bool text = e.verbatim && e.kind == ValueKind::kText;
      size_t at = out->size();
      // The 4 covers the brace or comma, two quotes and the colon; text adds two quotes. Key
      // "level" with text "info" takes 5 + 4 + 4 + 2 = 15 bytes.
      out->resize(at + e.key.size() + 4 + (text ? e.text.size() + 2 : 0));
      char* o = out->data() + at;
      *o++ = open;
      *o++ = '"';
      // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
      if (!e.key.empty()) std::memcpy(o, e.key.data(), e.key.size());
      o += e.key.size();
      *o++ = '"';
      *o++ = ':';
      if (text) {
        *o++ = '"';
        if (!e.text.empty()) std::memcpy(o, e.text.data(), e.text.size());
        o[e.text.size()] = '"';
        open = ',';
        continue;
      }
    } else {
      out->push_back(open);
      AppendJsonString(e.key, out);
      out->push_back(':');
    }
    open = ',';
    if (common::Error err = AppendJsonValue(e, out)) {
      out->resize(start);
      return err;
    }
  }
  if (open == '{') out->push_back('{');
  out->append("}\n");
  return {};
}

common::Error AppendPlain(const RecordView& r, bool color, std::string* out) {
  size_t start = out->size();
  r.layout->AppendTo(r.time, out);
  out->push_back('\t');
  std::string_view code = color ? ColorOf(r.level) : std::string_view();
  if (!code.empty()) {
    out->append("\x1b[");
    out->append(code);
    out->append(";1m");
  }
  out->push_back(' ');
  out->append(r.level);
  out->push_back(' ');
  if (!code.empty()) out->append("\x1b[0m");
  out->push_back('\t');
  if (r.content.kind == ValueKind::kText) {
    if (r.keep_line_breaks) {
      out->append(r.content.text);
    } else {
      AppendOneLine(r.content.text, out);
    }
  } else {
    common::Error err = r.content.kind == ValueKind::kRaw ? AppendRawJson(r.content.text, out)
                                                          : AppendJsonValue(r.content, out);
    if (err) {
      out->resize(start);
      return err;
    }
    out->push_back('\n');
  }
  for (size_t k = 0; k < r.field_count; ++k) {
    out->push_back('\t');
    AppendOneLine(r.fields[k].key, out);
    out->push_back('=');
    if (common::Error err = AppendPlainValue(r.fields[k], out)) {
      out->resize(start);
      return err;
    }
  }
  out->push_back('\n');
  return {};
}

void AppendOneLine(std::string_view s, std::string* out) {
  for (;;) {
    // Each round copies the run before the next control character, then its escape, and drops
    // both. If that character was the last one, the next round sees an empty text and returns.
    size_t k = FirstControl(s);
    out->append(s.substr(0, k));
    if (k == s.size()) return;
    char buf[4];
    out->append(ControlEscape(static_cast<unsigned char>(s[k]), buf));
    s.remove_prefix(k + 1);
  }
}

}  // namespace logging
