#include "model/sqlx/errors.h"

#include <fmt/format.h>

namespace sqlx {

namespace {
// Double-quoted text with backslash escapes for quotes, backslashes and control bytes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}
}  // namespace

const common::Error& ErrNoRows() {
  static const common::Error e = common::Error::New("sql: no rows in result set");
  return e;
}

const common::Error& ErrNotMatchDestination() {
  static const common::Error e = common::Error::New("not matching destination to scan");
  return e;
}

common::Error MysqlError(unsigned number, std::string_view sqlstate, std::string_view message) {
  std::string text = sqlstate.empty() ? fmt::format("Error {}: {}", number, message)
                                      : fmt::format("Error {} ({}): {}", number, sqlstate, message);
  return common::Error::WithDetail(std::move(text), number);
}

common::Error ScanNullError(size_t index, std::string_view column) {
  static const common::Error cause = common::Error::New("converting NULL to string is unsupported");
  return common::Error::Wrap(fmt::format("sql: Scan error on column index {}, name {}: {}", index,
                                         Quote(column), cause.text()),
                             cause);
}

unsigned MysqlErrorNumber(const common::Error& err) {
  auto d = err.detail();
  return d && *d > 0 ? static_cast<unsigned>(*d) : 0;
}

}  // namespace sqlx
