#include "model/sqlx/sqllog.h"

#include <fmt/format.h>

#include "model/sqlx/dsn.h"
#include "service/logging/json_text.h"
#include "service/logging/logging.h"
#include "service/observability/metrics.h"

namespace sqlx {

void LogStatement(const common::Context& ctx, std::string_view kind, const StatementText& stmt,
                  std::chrono::nanoseconds duration) {
  const bool slow = duration > kSlowThreshold;
  const logging::Level level = slow ? logging::Level::kSlow : logging::Level::kInfo;
  if (!logging::Enabled(level)) return;
  // The text is built here rather than formatted: a statement is logged for
  // every statement run, and the renderer tells whether the text needs JSON
  // escaping, so that the encoder need not look at it again.
  constexpr size_t kKeptCapacity = 64 * 1024;  // a larger buffer is let go after use
  thread_local std::string text;
  text.clear();
  text.append(slow ? "[SQL] " : "sql ").append(kind).append(slow ? ": slowcall - " : ": ");
  const bool plain = AppendRendered(&text, stmt.query, stmt.args) && logging::JsonPlain(kind);
  logging::Logger log = logging::Logger(ctx).WithDuration(duration);
  if (slow) {
    plain ? log.Slow(logging::PlainContent{text}) : log.Slow(text);
  } else {
    plain ? log.Info(logging::PlainContent{text}) : log.Info(text);
  }
  if (text.capacity() > kKeptCapacity) std::string().swap(text);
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
