#include "model/sqlx/sqllog.h"

#include <fmt/format.h>

#include "model/sqlx/dsn.h"
#include "service/logging/logging.h"
#include "service/observability/metrics.h"

namespace sqlx {

void LogStatement(const common::Context& ctx, std::string_view kind, const StatementText& stmt,
                  std::chrono::nanoseconds duration) {
  logging::Logger log = logging::Logger(ctx).WithDuration(duration);
  if (duration > kSlowThreshold) {
    log.Slowf("[SQL] {}: slowcall - {}", kind, stmt);
  } else {
    log.Infof("sql {}: {}", kind, stmt);
  }
}

void LogStatementError(const common::Context& ctx, const StatementText& stmt,
                       const common::Error& err) {
  logging::Logger(ctx).Errorf("stmt: {}, error: {}", stmt, err.text());
}

std::string InstanceErrorMessage(std::string_view data_source, const common::Error& err) {
  return fmt::format("Error on getting sql instance of {}: {}", DsnWithoutAccount(data_source),
                     err.text());
}

void LogInstanceError(const common::Context& ctx, std::string_view data_source,
                      const common::Error& err) {
  logging::Logger(ctx).Errorf("{}", InstanceErrorMessage(data_source, err));
}

void ObserveStatement(std::string_view command, std::chrono::nanoseconds duration) {
  observability::SqlClientRequestsDuration().Observe(
      {command},
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

void CountBreakerRefusal(std::string_view command) {
  observability::SqlClientRequestsError().Inc({command, "breaker"});
}

}  // namespace sqlx
