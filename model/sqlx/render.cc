#include "model/sqlx/render.h"

#include <array>
#include <cstring>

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

// The longest text an argument can render to.
size_t RenderedBound(const Arg& a) {
  return a.nullable() ? a.text().size() + 8 : 4 * a.text().size() + 2;  // "\\x00" per byte
}

// Writes into memory sized beforehand by RenderedBound.
class Writer {
 public:
  explicit Writer(char* at) : p_(at) {}
  char* end() const { return p_; }

  void Put(char c) { *p_++ = c; }
  void Put(std::string_view s) {
    if (s.empty()) return;
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }

  void Quoted(std::string_view s) {
    Put('\'');
    for (char c : s) {
      if (!kEscaped[static_cast<unsigned char>(c)]) {
        Put(c);
        continue;
      }
      switch (c) {
        case '\0': Put("\\x00"); break;
        case '\n': Put("\\n"); break;
        case '\r': Put("\\r"); break;
        case '\x1a': Put("\\x1a"); break;
        case '"': Put("\\\""); break;
        case '\'': Put("\\'"); break;
        default: Put("\\\\"); break;  // backslash
      }
    }
    Put('\'');
  }

  void Brace(std::string_view text, bool valid) {
    Put('{');
    Put(text);
    Put(valid ? std::string_view(" true}") : std::string_view(" false}"));
  }

 private:
  char* p_;
};

}  // namespace

std::string BraceForm(const NullString& v) {
  std::string out(v.String.size() + 8, '\0');
  Writer w(out.data());
  w.Brace(v.String, v.Valid);
  out.resize(static_cast<size_t>(w.end() - out.data()));
  return out;
}

std::string Render(std::string_view query, std::span<const Arg> args) {
  std::string out;
  AppendRendered(&out, query, args);
  return out;
}

void AppendRendered(std::string* out, std::string_view query, std::span<const Arg> args) {
  size_t bound = query.size();
  for (const Arg& a : args) bound += RenderedBound(a);
  const size_t old = out->size();
  out->resize(old + bound);
  Writer w(out->data() + old);
  size_t next = 0;
  const char* p = query.data();
  const char* const end = p + query.size();
  while (p < end) {
    char c = *p;
    if (!kQuoteOrMarker[static_cast<unsigned char>(c)]) {
      w.Put(c);
      ++p;
    } else if (c == '?') {
      if (next < args.size()) {
        const Arg& a = args[next++];
        if (a.nullable()) {
          w.Brace(a.text(), !a.is_null());
        } else {
          w.Quoted(a.text());
        }
      } else {
        w.Put('?');
      }
      ++p;
    } else {
      // A quoted part, up to its closing quote or the end of the text.
      const void* close = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
      const char* stop = close ? static_cast<const char*>(close) + 1 : end;
      w.Put(std::string_view(p, static_cast<size_t>(stop - p)));
      p = stop;
    }
  }
  out->resize(static_cast<size_t>(w.end() - out->data()));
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
