// SQL connection handle: the statements of the stores go through it. The MySQL
// implementation (NewMysql) opens its pool lazily at the first statement, puts
// every statement behind a breaker, and logs and measures each one.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/context/context.h"
#include "common/err/error.h"
#include "model/sqlx/limits.h"
#include "model/sqlx/types.h"

namespace sqlx {

// Reads the rows of a query. Its error (a row-mapping failure) is the
// statement's error, and it never counts against the database.
using RowsScanner = std::function<common::Error(Rows&)>;

class SqlConn {
 public:
  virtual ~SqlConn() = default;
  // A statement without rows (insert, update, delete).
  virtual common::Result<ExecResult> ExecCtx(const common::Context& ctx, std::string_view query,
                                             std::span<const Arg> args) = 0;
  // A query read for one row (the scanner takes what it needs).
  virtual common::Error QueryRowCtx(const common::Context& ctx, const RowsScanner& scan,
                                    std::string_view query, std::span<const Arg> args) = 0;
  // A query read for all its rows.
  virtual common::Error QueryRowsCtx(const common::Context& ctx, const RowsScanner& scan,
                                     std::string_view query, std::span<const Arg> args) = 0;
};

// A handle for the MySQL data source text, within `limits` (the pool's and the
// statements' bulkhead); opens nothing and cannot fail.
std::shared_ptr<SqlConn> NewMysql(const std::string& data_source,
                                  const PoolLimits& limits = PoolLimits());

}  // namespace sqlx
