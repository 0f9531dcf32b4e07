#include "model/sqlx/render.h"

#include <array>

namespace sqlx {

namespace {
// A byte set for scanning, one flag per byte value.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet MakeSet(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Bytes a quoted argument escapes, and bytes that end a plain run of a statement.
constexpr ByteSet kEscaped = MakeSet(std::string_view("\0\n\r\x1a\"'\\", 7));
constexpr ByteSet kQuoteOrMarker = MakeSet("'\"`?");

// The position of the first byte of `s` in `set` at or after `from`, or s.size().
size_t FindIn(std::string_view s, size_t from, const ByteSet& set) {
  while (from < s.size() && !set[static_cast<unsigned char>(s[from])]) ++from;
  return from;
}

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('\'');
  size_t i = 0;
  while (i < s.size()) {
    size_t stop = FindIn(s, i, kEscaped);
    out->append(s.substr(i, stop - i));
    if (stop == s.size()) break;
    switch (s[stop]) {
      case '\0': out->append("\\x00"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\x1a': out->append("\\x1a"); break;
      case '"': out->append("\\\""); break;
      case '\'': out->append("\\'"); break;
      default: out->append("\\\\"); break;  // backslash
    }
    i = stop + 1;
  }
  out->push_back('\'');
}

void AppendBrace(std::string* out, std::string_view text, bool valid) {
  out->push_back('{');
  out->append(text);
  out->append(valid ? " true}" : " false}");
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
  out->reserve(out->size() + query.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < query.size()) {
    // Plain text up to the next quote or marker is copied in one piece.
    size_t stop = FindIn(query, i, kQuoteOrMarker);
    out->append(query.substr(i, stop - i));
    if (stop == query.size()) break;
    char c = query[stop];
    if (c == '?') {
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
      i = stop + 1;
      continue;
    }
    size_t end = query.find(c, stop + 1);
    if (end == std::string_view::npos) end = query.size() - 1;
    out->append(query.substr(stop, end - stop + 1));
    i = end + 1;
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
