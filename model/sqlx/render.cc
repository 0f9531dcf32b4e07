#include "model/sqlx/render.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sqlx {

namespace {

// The first byte in [p, end) that is one of Cs, or end. Sixteen bytes at a
// time where SSE2 is there: statements and their arguments are mostly runs
// of plain bytes.
template <char... Cs>
const char* FindAny(const char* p, const char* end) {
#ifdef __SSE2__
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    ((hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(Cs)))), ...);
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && !((*p == Cs) || ...)) ++p;
  return p;
}

void Append(std::string* out, const char* from, const char* to) {
  out->append(from, static_cast<size_t>(to - from));
}

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('\'');
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* q = FindAny<'\0', '\n', '\r', '\x1a', '"', '\'', '\\'>(p, end);
    Append(out, p, q);
    if (q == end) break;
    switch (*q) {
      case '\0': out->append("\\x00"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\x1a': out->append("\\x1a"); break;
      case '"': out->append("\\\""); break;
      case '\'': out->append("\\'"); break;
      default: out->append("\\\\"); break;  // backslash
    }
    p = q + 1;
  }
  out->push_back('\'');
}

void AppendBrace(std::string* out, std::string_view text, bool valid) {
  out->push_back('{');
  out->append(text);
  out->append(valid ? std::string_view(" true}") : std::string_view(" false}"));
}

}  // namespace

std::string BraceForm(const NullString& v) {
  std::string out;
  AppendBrace(&out, v.String, v.Valid);
  return out;
}

std::string Render(std::string_view query, std::span<const Arg> args) {
  std::string out;
  AppendRendered(&out, query, args);
  return out;
}

void AppendRendered(std::string* out, std::string_view query, std::span<const Arg> args) {
  size_t room = query.size();
  for (const Arg& a : args) room += a.text().size() + 8;  // without escapes
  out->reserve(out->size() + room);
  size_t next = 0;
  const char* p = query.data();
  const char* const end = p + query.size();
  while (p < end) {
    const char* q = FindAny<'\'', '"', '`', '?'>(p, end);
    Append(out, p, q);
    if (q == end) break;
    if (*q == '?') {
      if (next < args.size()) {
        const Arg& a = args[next++];
        if (a.nullable()) {
          AppendBrace(out, a.text(), !a.is_null());
        } else {
          AppendQuoted(out, a.text());
        }
      } else {
        out->push_back('?');
      }
      p = q + 1;
    } else {
      // A quoted part, up to its closing quote or the end of the text.
      const void* close = std::memchr(q + 1, *q, static_cast<size_t>(end - q - 1));
      const char* stop = close ? static_cast<const char*>(close) + 1 : end;
      Append(out, q, stop);
      p = stop;
    }
  }
}

}  // namespace sqlx

fmt::format_context::iterator fmt::formatter<sqlx::StatementText>::format(
    const sqlx::StatementText& s, fmt::format_context& ctx) const {
  constexpr size_t kKeptCapacity = 64 * 1024;  // a larger buffer is let go after use
  thread_local std::string buffer;
  buffer.clear();
  sqlx::AppendRendered(&buffer, s.query, s.args);
  auto out = fmt::formatter<std::string_view>::format(buffer, ctx);
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
  return out;
}
