// The MySQL implementation of SqlConn: a bulkhead of
// max_statements_in_flight statements (a further one is refused at once,
// before the breaker), one breaker, a lazily opened pool (64 open, 64 idle,
// connections retired after 1 minute), and the statement log and metrics
// around every statement. Thread-safe.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/limit/bulkhead.h"
#include "model/sqlx/lazy_pool.h"
#include "model/sqlx/sqlconn.h"
#include "service/breaker/breaker.h"

namespace sqlx {

class MysqlConn : public SqlConn {
 public:
  MysqlConn(std::string data_source, PoolLimits limits);

  common::Result<ExecResult> ExecCtx(const common::Context& ctx, std::string_view query,
                                     std::span<const Arg> args) override;
  common::Error QueryRowCtx(const common::Context& ctx, const RowsScanner& scan,
                            std::string_view query, std::span<const Arg> args) override;
  common::Error QueryRowsCtx(const common::Context& ctx, const RowsScanner& scan,
                             std::string_view query, std::span<const Arg> args) override;

  const breaker::Breaker& statement_breaker() const { return breaker_; }

  // Counted as successes by the breaker: no error, no rows, a cancelled call,
  // a duplicate entry (MySQL 1062), and any row-mapping failure.
  static bool Acceptable(const common::Error& err, bool mapping_failed);

 private:
  common::Result<Pool*> Instance(const common::Context& ctx);
  // A statement on a connection of the pool, logged and measured.
  common::Result<ExecResult> LoggedExec(const common::Context& ctx, std::string_view query,
                                        std::span<const Arg> args);
  common::Error LoggedQuery(const common::Context& ctx, const RowsScanner& scan,
                            std::string_view query, std::span<const Arg> args,
                            bool* mapping_failed);
  // A read through the breaker, in the client span "sql" with "sql.method" = `method`.
  common::Error Read(std::string_view method, const common::Context& ctx, const RowsScanner& scan,
                     std::string_view query, std::span<const Arg> args);

  const std::string data_source_;
  common::Bulkhead statements_;
  LazyPool lazy_;
  breaker::Breaker breaker_;
};

}  // namespace sqlx
