/*
 * Builds the SQL layer's errors and reads the server's number back out of them: MysqlError stores
 * the number as the error's detail, and MysqlErrorNumber returns it from there, so callers need
 * not parse the text.
 */
#include "model/sqlx/errors.h"

#include <fmt/format.h>

#include "common/text/quote.h"

namespace sqlx {

const common::Error& ErrNoRows() {
  // Built on the first call, so it is ready even when another static initializer asks for it.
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
                                         common::Quote(column), cause.text()),
                             cause);
}

unsigned MysqlErrorNumber(const common::Error& err) {
  // A missing or non-positive detail gives 0, which therefore means "no MySQL number".
  auto d = err.detail();
  return d && *d > 0 ? static_cast<unsigned>(*d) : 0;
}

}  // namespace sqlx
