// Column lists of a record, built from the column name each field declares:
// "name" or "name,options" (blanks trimmed); "-" leaves the field out; an empty
// declaration stands for the field's own name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace model::builder {

// A record field and the column declaration it carries.
struct FieldTag {
  std::string_view field;
  std::string_view tag;
};

// The column a field declares; nullopt for "-".
std::optional<std::string> DeclaredColumn(const FieldTag& f);

// Every declared column name in backquotes, in field order.
std::vector<std::string> RawFieldNames(std::span<const FieldTag> fields);

// `names` without the entries equal to any of `drop`, order kept.
std::vector<std::string> Remove(const std::vector<std::string>& names,
                                std::span<const std::string_view> drop);

// Names joined with ",".
std::string JoinColumns(const std::vector<std::string>& names);
// Names joined with "=?," and ended with "=?".
std::string JoinPlaceholders(const std::vector<std::string>& names);

// The three lists the statements are made of.
struct ColumnLists {
  std::vector<std::string> field_names;  // backquoted names, field order
  std::string rows;                      // field name list
  std::string rows_expect_auto_set;      // insert column list
  std::string rows_with_placeholder;     // update set list
};

ColumnLists MakeColumnLists(std::span<const FieldTag> fields,
                            std::span<const std::string_view> insert_drop,
                            std::span<const std::string_view> update_drop);

// Names the insert and update lists leave out.
inline constexpr std::string_view kAutoTimestamps[] = {
    "`create_at`", "`create_time`", "`created_at`", "`update_at`", "`update_time`", "`updated_at`"};
inline constexpr std::string_view kIdAndAutoTimestamps[] = {
    "`id`",        "`create_at`",   "`create_time`", "`created_at`",
    "`update_at`", "`update_time`", "`updated_at`"};
// The same without the two "_time" names.
inline constexpr std::string_view kIdAndAutoTimestampsNoTime[] = {
    "`id`", "`create_at`", "`created_at`", "`update_at`", "`updated_at`"};

}  // namespace model::builder
