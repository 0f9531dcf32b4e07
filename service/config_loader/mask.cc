#include "service/config_loader/mask.h"

#include "common/text/url_redaction.h"

namespace config_loader {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// End of the string literal that starts at text[from] (one past its closing
// quote, or the end of the text when it is not closed).
size_t LiteralEnd(std::string_view text, size_t from) {
  for (size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// End of an unquoted value that starts at text[from] (a broken text: the
// value has no literal to end it). It may hold spaces and commas, so it runs
// to the end of its line, or to a ',', '}' or ']' after which the text goes on
// like JSON (a quote, a closing bracket, a line break or the end), without
// the white space before that end. Hiding too much is safer than too little.
size_t UnquotedEnd(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
    const char c = text[end];
    if (c == ',' || c == '}' || c == ']') {
      size_t next = end + 1;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      if (next == text.size() || text[next] == '"' || text[next] == '}' || text[next] == ']' ||
          text[next] == '\n' || text[next] == '\r') {
        break;
      }
    }
    ++end;
  }
  while (end > from && IsSpace(text[end - 1])) --end;
  return end;
}

Secret Lookup(std::string_view name, const std::vector<SecretKey>& keys) {
  for (const SecretKey& k : keys) {
    if (SameLetters(name, k.name)) return k.how;
  }
  return Secret::kNone;
}

// A value as the echo shows it; `hidden` stands for a value hidden whole.
std::string Shown(Secret how, std::string_view value, std::string_view hidden) {
  switch (how) {
    case Secret::kNone:
      return std::string(value);
    case Secret::kDataSourcePassword:
      return MaskDataSource(value);
    default:
      return std::string(hidden);
  }
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Every URL of the text through RedactedUrl: from its scheme to the next white
// space or unescaped double quote (so a broken text may lose a comma or a
// bracket after a URL with a query, never a secret).
std::string HideUrlSecrets(std::string_view text) {
  std::string out;
  size_t done = 0;
  size_t sep = text.find("://");
  while (sep != std::string_view::npos) {
    size_t start = sep;
    while (start > done && IsSchemeChar(text[start - 1])) --start;
    size_t end = sep + 3;
    while (end < text.size() && !IsSpace(text[end]) &&
           !(text[end] == '"' && text[end - 1] != '\\')) {
      ++end;
    }
    out.append(text.substr(done, start - done));
    out.append(common::RedactedUrl(text.substr(start, end - start)));
    done = end;
    sep = text.find("://", end);
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string MaskDataSource(std::string_view dsn) {
  // user[:password]@protocol(address)/dbname?params: the credentials end at the
  // last '@' before the last '/', the password starts after their first ':'.
  size_t slash = dsn.rfind('/');
  size_t at = dsn.rfind('@', slash == std::string_view::npos ? std::string_view::npos : slash);
  if (at == std::string_view::npos) return std::string(dsn);
  size_t colon = dsn.substr(0, at).find(':');
  if (colon == std::string_view::npos || colon + 1 == at) return std::string(dsn);
  return std::string(dsn.substr(0, colon + 1)) + "***" + std::string(dsn.substr(at));
}

std::string MaskSecrets(std::string_view text, const std::vector<SecretKey>& keys) {
  std::string out;
  out.reserve(text.size());
  Secret pending = Secret::kNone;  // how to show the value of the member being read
  int depth = 0;                   // objects and arrays open at text[i]
  int secret_map = -1;             // depth outside the open mapping of secret values, or -1
  auto in_secret_map = [&] { return secret_map >= 0 && depth > secret_map; };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const size_t end = LiteralEnd(text, i);
      const std::string_view literal = text.substr(i, end - i);
      size_t next = end;
      while (next < text.size() && IsSpace(text[next])) ++next;
      const bool member = next < text.size() && text[next] == ':';
      if (member) {
        const size_t inner =
            literal.size() >= 2 && literal.back() == '"' ? literal.size() - 2 : literal.size() - 1;
        pending = in_secret_map() ? Secret::kWhole : Lookup(literal.substr(1, inner), keys);
        out.append(literal);
      } else {
        out += Shown(in_secret_map() ? Secret::kWhole : pending, literal, "\"***\"");
        pending = Secret::kNone;
      }
      i = end;
      continue;
    }
    if (pending != Secret::kNone && !IsSpace(c) && c != ':') {
      if (c == '{' || c == '[' || c == ',' || c == '}' || c == ']') {
        // A structure or no value: only a mapping of secret values hides what it holds.
        if (c == '{' && pending == Secret::kEveryValue && secret_map < 0) secret_map = depth;
        pending = Secret::kNone;
      } else {
        const size_t end = UnquotedEnd(text, i);
        out += Shown(pending, text.substr(i, end - i), "***");
        pending = Secret::kNone;
        i = end;
        continue;
      }
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && depth > 0 && --depth <= secret_map) secret_map = -1;
    out += c;
    ++i;
  }
  return HideUrlSecrets(out);
}

}  // namespace config_loader
