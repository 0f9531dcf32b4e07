#include "service/logging/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace logging {

namespace {

const char kHex[] = "0123456789abcdef";

// Bytes that cannot be copied into a JSON string as they stand.
struct SpecialTable {
  bool special[256] = {};
  SpecialTable() {
    for (int c = 0; c < 0x20; ++c) special[c] = true;
    for (int c = 0x80; c < 0x100; ++c) special[c] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\\')] = true;
    special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
    special[static_cast<unsigned char>('&')] = true;
  }
};
const SpecialTable kSpecial;

void AppendUnicodeEscape(unsigned code, std::string* out) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(code >> 12) & 0xf],
                 kHex[(code >> 8) & 0xf],
                 kHex[(code >> 4) & 0xf],
                 kHex[code & 0xf]};
  out->append(buf, 6);
}

bool Cont(unsigned char c) { return c >= 0x80 && c <= 0xbf; }

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  unsigned char b0 = at(0);
  if (b0 >= 0xc2 && b0 <= 0xdf) return Cont(at(1)) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    unsigned char b1 = at(1);
    unsigned char lo = b0 == 0xe0 ? 0xa0 : 0x80;
    unsigned char hi = b0 == 0xed ? 0x9f : 0xbf;
    return (b1 >= lo && b1 <= hi && Cont(at(2))) ? 3 : 0;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    unsigned char b1 = at(1);
    unsigned char lo = b0 == 0xf0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xf4 ? 0x8f : 0xbf;
    return (b1 >= lo && b1 <= hi && Cont(at(2)) && Cont(at(3))) ? 4 : 0;
  }
  return 0;
}

// U+2028 and U+2029 break JavaScript readers; they are escaped like HTML characters.
bool IsLineSeparator(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xe2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8;
}

// The escape of every ASCII byte that needs one (len 0 for the others),
// padded to 8 bytes so that it is copied with one fixed-size move.
struct AsciiEscapes {
  struct Escape {
    uint8_t len = 0;
    char text[8] = {};
  } of[0x80];
  AsciiEscapes() {
    for (int c = 0; c < 0x80; ++c) {
      if (!kSpecial.special[c]) continue;
      Escape& e = of[c];
      const char* shortform = nullptr;
      switch (c) {
        case '"':
          shortform = "\\\"";
          break;
        case '\\':
          shortform = "\\\\";
          break;
        case '\n':
          shortform = "\\n";
          break;
        case '\r':
          shortform = "\\r";
          break;
        case '\t':
          shortform = "\\t";
          break;
        case '\b':
          shortform = "\\b";
          break;
        case '\f':
          shortform = "\\f";
          break;
        default:
          break;
      }
      if (shortform != nullptr) {
        e.len = 2;
        std::memcpy(e.text, shortform, 2);
      } else {
        char u[7] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf], 0};
        e.len = 6;
        std::memcpy(e.text, u, 6);
      }
    }
  }
};
const AsciiEscapes kEscapes;

// Writes the escape of the special byte (or sequence) at s[i] to *o, which
// has room for 8 bytes; returns the input bytes consumed and advances *o.
inline size_t PutSpecial(std::string_view s, size_t i, char** o) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    const AsciiEscapes::Escape& e = kEscapes.of[c];
    std::memcpy(*o, e.text, 8);
    *o += e.len;
    return 1;
  }
  if (IsLineSeparator(s, i)) {
    char u[6] = {'\\', 'u', '2', '0', '2', static_cast<char>('8' + (s[i + 2] & 1))};
    std::memcpy(*o, u, 6);
    *o += 6;
    return 3;
  }
  size_t n = Utf8Length(s, i);
  if (n == 0) {
    std::memcpy(*o, "\\ufffd", 6);
    *o += 6;
    return 1;
  }
  std::memcpy(*o, s.data() + i, n);
  *o += n;
  return n;
}

#ifdef __SSE2__
// The special bytes of 16 bytes as a bit mask (signed, controls and bytes
// >= 0x80 are below 0x20).
inline unsigned SpecialMask(__m128i v) {
  __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Texts up to this length are first looked at whole: keys and short values
// usually need no escaping, and are then copied in one move.
constexpr size_t kShortText = 64;

// Appends `s`, which needs no escaping, in quotes.
void AppendQuotedVerbatim(std::string_view s, std::string* out) {
  size_t at = out->size();
  out->resize(at + s.size() + 2);
  char* o = out->data() + at;
  *o = '"';
  if (!s.empty()) std::memcpy(o + 1, s.data(), s.size());
  o[s.size() + 1] = '"';
}

// The output of one escaped string, written through a cursor. It is grown
// ahead of the writing, so that each step finds kRoom bytes of room (a step
// writes at most 16 escapes of 6 bytes, and may copy 16 bytes past its
// end), and cut to the written length at the end.
class EscapedOutput {
 public:
  static constexpr size_t kRoom = 128;

  EscapedOutput(std::string* out, size_t input_size) : out_(out) {
    const size_t start = out->size();
    out->resize(start + input_size + input_size / 4 + kRoom + 8);
    cursor_ = out->data() + start;
    limit_ = out->data() + out->size() - kRoom;
  }
  char*& cursor() { return cursor_; }
  // Before each step: at least kRoom bytes from the cursor.
  void MakeRoom() {
    if (cursor_ <= limit_) return;
    const size_t written = static_cast<size_t>(cursor_ - out_->data());
    out_->resize(out_->size() * 2 + kRoom);
    cursor_ = out_->data() + written;
    limit_ = out_->data() + out_->size() - kRoom;
  }
  void Finish() { out_->resize(static_cast<size_t>(cursor_ - out_->data())); }

 private:
  std::string* const out_;
  char* cursor_;
  char* limit_;
};

// The plain step: the byte at s[i] copied, or the byte (or sequence) there
// escaped. Returns the input bytes consumed and advances *o.
inline size_t EscapeOne(std::string_view s, size_t i, char** o) {
  if (kSpecial.special[static_cast<unsigned char>(s[i])]) return PutSpecial(s, i, o);
  *(*o)++ = s[i];
  return 1;
}

#ifdef __SSE2__
// The 16 bytes at s[i], all ASCII, whose special bytes `mask` marks, already
// stored at *o unescaped: rewrites them escaped. Each step moves 16 bytes
// and keeps the plain run before an escape.
inline void EscapeAsciiChunk(std::string_view s, size_t i, __m128i v, unsigned mask, char** out) {
  char* o = *out;
  // The bytes come from the input itself when 16 bytes past the chunk are
  // readable (a copy of the chunk read at an offset would stall on the store
  // it was written by).
  alignas(16) char chunk[32];
  const char* base = s.data() + i;
  if (i + 32 > s.size()) {
    _mm_store_si128(reinterpret_cast<__m128i*>(chunk), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(chunk + 16), _mm_setzero_si128());
    base = chunk;
  }
  size_t pos = 0;
  const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
  if (mask == quotes) {
    // Only quotes and backslashes (the usual case in JSON texts): a
    // backslash goes before each, which then starts the next run.
    while (mask != 0) {
      const size_t k = static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      std::memcpy(o, base + pos, 16);
      o += k - pos;
      *o++ = '\\';
      pos = k;
    }
  }
  while (mask != 0) {
    const size_t k = static_cast<size_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    std::memcpy(o, base + pos, 16);
    o += k - pos;
    const AsciiEscapes::Escape& e = kEscapes.of[static_cast<unsigned char>(base[k])];
    std::memcpy(o, e.text, 8);
    o += e.len;
    pos = k + 1;
  }
  std::memcpy(o, base + pos, 16);
  *out = o + (16 - pos);
}

// The chunked step, for 16 bytes at s[i] (i + 16 <= s.size()): they are
// stored before they are looked at, so that a plain chunk costs one load and
// one store. Returns the input bytes consumed: 16, or fewer when a byte of
// 0x80 or more is met (its plain run, then its sequence).
inline size_t EscapeChunk(std::string_view s, size_t i, char** o) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(*o), v);
  const unsigned mask = SpecialMask(v);
  if (mask == 0) {
    *o += 16;
    return 16;
  }
  if ((mask & static_cast<unsigned>(_mm_movemask_epi8(v))) == 0) {
    EscapeAsciiChunk(s, i, v, mask, o);
    return 16;
  }
  const size_t k = static_cast<size_t>(__builtin_ctz(mask));
  *o += k;
  return k + PutSpecial(s, i + k, o);
}
#endif
}  // namespace

bool JsonPlain(std::string_view s) {
#ifdef __SSE2__
  if (s.size() >= 16) {
    for (size_t i = 0; i + 16 <= s.size(); i += 16) {
      if (SpecialMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i))) != 0) {
        return false;
      }
    }
    // The last 16 bytes, overlapping what was already looked at.
    return SpecialMask(
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16))) == 0;
  }
  if (s.size() >= 4) {
    // Short texts (most keys and values): two overlapping loads from inside
    // the text, the remaining lanes filled with a plain byte.
    const char* p = s.data();
    const size_t n = s.size();
    __m128i v;
    if (n >= 8) {
      int64_t lo, hi;
      std::memcpy(&lo, p, 8);
      std::memcpy(&hi, p + n - 8, 8);
      v = _mm_set_epi64x(hi, lo);
    } else {
      int32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      v = _mm_set_epi32(0x61616161, 0x61616161, hi, lo);
    }
    return SpecialMask(v) == 0;
  }
#endif
  bool plain = true;
  for (char c : s) plain &= !kSpecial.special[static_cast<unsigned char>(c)];
  return plain;
}

void AppendJsonStringBytewise(std::string_view s, std::string* out) {
  EscapedOutput w(out, s.size());
  *w.cursor()++ = '"';
  for (size_t i = 0; i < s.size();) {
    w.MakeRoom();
    i += EscapeOne(s, i, &w.cursor());
  }
  *w.cursor()++ = '"';
  w.Finish();
}

void AppendJsonString(std::string_view s, std::string* out) {
  if (s.size() <= kShortText && JsonPlain(s)) {
    AppendQuotedVerbatim(s, out);
    return;
  }
#ifdef __SSE2__
  EscapedOutput w(out, s.size());
  *w.cursor()++ = '"';
  size_t i = 0;
  while (i + 16 <= s.size()) {
    w.MakeRoom();
    i += EscapeChunk(s, i, &w.cursor());
  }
  while (i < s.size()) {
    w.MakeRoom();
    i += EscapeOne(s, i, &w.cursor());
  }
  *w.cursor()++ = '"';
  w.Finish();
#else
  AppendJsonStringBytewise(s, out);
#endif
}

void AppendInt(int64_t v, std::string* out) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, res.ptr);
}

common::Error AppendJsonDouble(double v, std::string* out) {
  if (std::isnan(v)) return common::Error::New("json: unsupported value: NaN");
  if (std::isinf(v)) {
    return common::Error::New(v > 0 ? "json: unsupported value: +Inf"
                                    : "json: unsupported value: -Inf");
  }
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  size_t n = text.size();
  if (sci && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    // e-07 reads e-7
    out->append(text.substr(0, n - 2));
    out->push_back(text[n - 1]);
    return {};
  }
  out->append(text);
  return {};
}

void AppendPlainDouble(double v, std::string* out) {
  if (std::isnan(v)) {
    out->append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "+Inf" : "-Inf");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  int exp = 0;
  size_t e = sci.find('e');
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (v != 0 && (exp < -4 || exp >= 6)) {
    out->append(sci);
    return;
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out->append(buf, res.ptr);
}

common::Error AppendRawJson(std::string_view json, std::string* out) {
  if (!nlohmann::json::accept(json)) {
    return common::Error::New("json: error calling MarshalJSON: invalid JSON value");
  }
  bool in_string = false;
  size_t i = 0;
  while (i < json.size()) {
    char c = json[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '"') in_string = true;
      out->push_back(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\\':
        out->append(json.substr(i, 2));
        i += 2;
        continue;
      case '"':
        in_string = false;
        out->push_back(c);
        ++i;
        continue;
      case '<':
      case '>':
      case '&':
        AppendUnicodeEscape(static_cast<unsigned char>(c), out);
        ++i;
        continue;
      default:
        if (IsLineSeparator(json, i)) {
          AppendUnicodeEscape(0x2028 | (static_cast<unsigned char>(json[i + 2]) & 1), out);
          i += 3;
          continue;
        }
        out->push_back(c);
        ++i;
    }
  }
  return {};
}

}  // namespace logging
