// Errors of the SQL layer.
#pragma once

#include <string>
#include <string_view>

#include "common/err/error.h"

namespace sqlx {

// "sql: no rows in result set": a single-row read found no row (shared value).
const common::Error& ErrNoRows();
// "not matching destination to scan": the result has fewer columns than the record.
const common::Error& ErrNotMatchDestination();

// A MySQL error: "Error <n> (<state>): <message>", or "Error <n>: <message>"
// when `sqlstate` is empty. The number is the error's detail.
common::Error MysqlError(unsigned number, std::string_view sqlstate, std::string_view message);

// "sql: Scan error on column index <i>, name "<name>": converting NULL to string is unsupported".
common::Error ScanNullError(size_t index, std::string_view column);

// The MySQL error number carried by `err`, or 0.
unsigned MysqlErrorNumber(const common::Error& err);

}  // namespace sqlx
