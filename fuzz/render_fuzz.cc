// The statement renderer with any statement and any arguments. Input: the
// statement, then arguments, all separated by NUL bytes; an argument whose
// first byte is 0x01 is a nullable value (0x01 0x01 ... present, 0x01 alone
// absent). The rendered text must be the same through both entry points, and
// the JSON-plain claim must hold for it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/sqlx/render.h"
#include "service/logging/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  for (;;) {
    size_t nul = in.find('\0');
    parts.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  const std::string query = parts[0];
  std::vector<std::string> texts;
  std::vector<sqlx::NullString> nullables;
  texts.reserve(parts.size());
  nullables.reserve(parts.size());
  std::vector<sqlx::Arg> args;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (!p.empty() && p[0] == '\x01') {
      nullables.push_back({p.size() > 1 ? p.substr(2) : "", p.size() > 1 && p[1] == '\x01'});
      args.emplace_back(nullables.back());
    } else {
      texts.push_back(p);
      args.emplace_back(texts.back());
    }
  }
  std::string rendered = sqlx::Render(query, args);
  std::string appended = "x";
  bool plain = sqlx::AppendRendered(&appended, query, args);
  if (appended.compare(1, std::string::npos, rendered) != 0) std::abort();
  if (plain && !logging::JsonPlain(rendered)) std::abort();
  if (fmt::format("{}", sqlx::StatementText{query, args}) != rendered) std::abort();
  return 0;
}
