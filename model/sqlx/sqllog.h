// The statement log and the SQL metrics. Every statement handed to the pool is
// logged once when the pool answers, with its duration; failures are logged
// with the rendered statement; the data source is shown only from its last "@"
// on, so account and password never reach the log.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/context/context.h"
#include "common/err/error.h"
#include "model/sqlx/render.h"

namespace sqlx {

// Statements slower than this are logged as slow calls.
inline constexpr std::chrono::milliseconds kSlowThreshold{500};

// "sql <kind>: <stmt>" at info, or "[SQL] <kind>: slowcall - <stmt>" at slow.
// The statement is rendered only when the record is written.
void LogStatement(const common::Context& ctx, std::string_view kind, const StatementText& stmt,
                  std::chrono::nanoseconds duration);
// "stmt: <stmt>, error: <err>".
void LogStatementError(const common::Context& ctx, const StatementText& stmt,
                       const common::Error& err);
// "Error on getting sql instance of <data source after its last @>: <err>".
std::string InstanceErrorMessage(std::string_view data_source, const common::Error& err);
void LogInstanceError(const common::Context& ctx, std::string_view data_source,
                      const common::Error& err);

// sql_client_requests_duration_ms{command} in whole milliseconds.
void ObserveStatement(std::string_view command, std::chrono::nanoseconds duration);
// sql_client_requests_error_total{command, error="breaker"}.
void CountBreakerRefusal(std::string_view command);

}  // namespace sqlx
