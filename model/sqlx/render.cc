#include "model/sqlx/render.h"

namespace sqlx {

namespace {
void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('\'');
  for (char c : s) {
    switch (c) {
      case '\0': out->append("\\x00"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\x1a': out->append("\\x1a"); break;
      case '"': out->append("\\\""); break;
      case '\'': out->append("\\'"); break;
      case '\\': out->append("\\\\"); break;
      default: out->push_back(c);
    }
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
  out.reserve(query.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    char c = query[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t end = query.find(c, i + 1);
      if (end == std::string_view::npos) end = query.size() - 1;
      out.append(query.substr(i, end - i + 1));
      i = end;
    } else if (c == '?' && next < args.size()) {
      const Arg& a = args[next++];
      if (a.nullable()) {
        AppendBrace(&out, a.text(), !a.is_null());
      } else {
        AppendQuoted(&out, a.text());
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace sqlx
