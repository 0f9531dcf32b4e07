// The text form of a statement with its arguments, for the statement log only
// (statements themselves always travel with bound arguments).
#pragma once

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>

#include "model/sqlx/types.h"

namespace sqlx {

// "{text true}" for a present value, "{ false}" for an absent one.
std::string BraceForm(const NullString& v);

// Replaces each "?" outside quoted parts ('...', "..." and `...`, copied as
// they stand) by the next argument: a text in single quotes with NUL, line
// feed, carriage return, 0x1A, double quote, single quote and backslash
// escaped; a nullable value in its brace form. Markers beyond the arguments
// stay "?".
std::string Render(std::string_view query, std::span<const Arg> args);
// The same, appended to `out`; returns whether the appended text goes into a
// JSON string as it stands (logging::JsonPlain holds for it).
bool AppendRendered(std::string* out, std::string_view query, std::span<const Arg> args);

// A statement with its arguments that formats ("{}") as Render gives it. It is
// rendered only when formatted, so a log record that the threshold drops costs
// no rendering. The query and arguments must outlive it.
struct StatementText {
  std::string_view query;
  std::span<const Arg> args;
};

}  // namespace sqlx

template <>
struct fmt::formatter<sqlx::StatementText> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const sqlx::StatementText& s,
                                       fmt::format_context& ctx) const;
};
