#include "model/sqlx/render.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "service/logging/json_text.h"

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

// Statements longer than this are split afresh each time instead of cached.
constexpr size_t kMaxCachedQuery = 16 * 1024;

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
    const char* from = s.data();
    const size_t n = s.size();
    if (n > 16) {
      std::memcpy(p_, from, n);
    } else if (n >= 8) {
      // Two overlapping moves instead of a call: most runs and values are short.
      Move<uint64_t>(from, n);
    } else if (n >= 4) {
      Move<uint32_t>(from, n);
    } else {
      for (size_t i = 0; i < n; ++i) p_[i] = from[i];
    }
    p_ += n;
  }

  void Quoted(std::string_view s) {
    Put('\'');
    for (char c : s) {
      if (!kEscaped[static_cast<unsigned char>(c)]) {
        Put(c);
        continue;
      }
      switch (c) {
        case '\0':
          Put("\\x00");
          break;
        case '\n':
          Put("\\n");
          break;
        case '\r':
          Put("\\r");
          break;
        case '\x1a':
          Put("\\x1a");
          break;
        case '"':
          Put("\\\"");
          break;
        case '\'':
          Put("\\'");
          break;
        default:
          Put("\\\\");
          break;  // backslash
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
  // Copies n bytes (sizeof(W) <= n <= 2 * sizeof(W)) as a head and a tail word.
  template <typename W>
  void Move(const char* from, size_t n) {
    W head, tail;
    std::memcpy(&head, from, sizeof(W));
    std::memcpy(&tail, from + n - sizeof(W), sizeof(W));
    std::memcpy(p_, &head, sizeof(W));
    std::memcpy(p_ + n - sizeof(W), &tail, sizeof(W));
  }

  char* p_;
};

// A statement split once into the runs copied as they stand (quoted parts
// included) and the markers between them.
struct Template {
  std::string query;  // the text it was made from
  // Run i is query[runs[i].first, runs[i].second); a marker follows every run but the last.
  std::vector<std::pair<size_t, size_t>> runs;
  bool plain = false;  // the runs go into a JSON string as they stand
};

Template MakeTemplate(std::string_view query) {
  Template t;
  t.query.assign(query);
  t.plain = logging::JsonPlain(query);
  size_t run = 0;
  size_t i = 0;
  while (i < query.size()) {
    char c = query[i];
    if (!kQuoteOrMarker[static_cast<unsigned char>(c)]) {
      ++i;
    } else if (c == '?') {
      t.runs.emplace_back(run, i);
      run = ++i;
    } else {
      // A quoted part, up to its closing quote or the end of the text.
      size_t close = query.find(c, i + 1);
      i = close == std::string_view::npos ? query.size() : close + 1;
    }
  }
  t.runs.emplace_back(run, query.size());
  return t;
}

// The template of `query`, from a small per-thread cache: a store runs the
// same few statements over and over. An entry is found by the text's address
// and confirmed by its bytes, so a reused address never finds a stale one.
const Template& TemplateOf(std::string_view query) {
  constexpr size_t kSlots = 16;
  struct Slot {
    const char* data = nullptr;
    Template t;
  };
  thread_local std::array<Slot, kSlots> cache;
  Slot& slot = cache[(reinterpret_cast<uintptr_t>(query.data()) / 8 + query.size()) % kSlots];
  if (slot.data != query.data() || slot.t.query.size() != query.size() ||
      (!query.empty() && std::memcmp(slot.t.query.data(), query.data(), query.size()) != 0)) {
    if (query.size() > kMaxCachedQuery) {
      thread_local Template once;
      once = MakeTemplate(query);
      return once;
    }
    slot.t = MakeTemplate(query);
    slot.data = query.data();
  }
  return slot.t;
}

// Writes one argument; returns whether what it wrote goes into a JSON string
// as it stands.
bool PutArg(Writer& w, const Arg& a) {
  std::string_view text = a.text();
  // Every byte the quoting escapes but the single quote is one JSON escapes too.
  const bool plain = logging::JsonPlain(text);
  if (a.nullable()) {
    w.Brace(text, !a.is_null());
    return plain;
  }
  if (plain && (text.empty() || std::memchr(text.data(), '\'', text.size()) == nullptr)) {
    w.Put('\'');
    w.Put(text);
    w.Put('\'');
    return true;
  }
  w.Quoted(text);
  return false;  // an escape writes a backslash
}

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

bool AppendRendered(std::string* out, std::string_view query, std::span<const Arg> args) {
  const Template& t = TemplateOf(query);
  size_t bound = query.size();
  for (const Arg& a : args) bound += RenderedBound(a);
  const size_t old = out->size();
  out->resize(old + bound);
  Writer w(out->data() + old);
  bool plain = t.plain;
  const char* q = t.query.data();
  for (size_t i = 0; i < t.runs.size(); ++i) {
    if (i > 0) {
      if (i - 1 < args.size()) {
        plain &= PutArg(w, args[i - 1]);
      } else {
        w.Put('?');
      }
    }
    w.Put(std::string_view(q + t.runs[i].first, t.runs[i].second - t.runs[i].first));
  }
  out->resize(static_cast<size_t>(w.end() - out->data()));
  return plain;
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
