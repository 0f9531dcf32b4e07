/*
 * Turns a record's column declarations into the pieces of text that SQL statements are made of.
 * MakeColumnLists takes the backquoted names once, joins them whole for the row list, and joins
 * filtered copies for insert and update. Names are filtered after quoting, so a drop entry matches
 * only with its backquotes, and field order is kept throughout.
 */
#include "model/builder.h"

#include <algorithm>

namespace model::builder {

namespace {
std::string_view Trim(std::string_view s) {
  const char* kBlanks = " \t";
  size_t b = s.find_first_not_of(kBlanks);
  // Text of blanks alone gives an empty view; going on would call substr with npos, which throws.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string Join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}
}  // namespace

std::optional<std::string> DeclaredColumn(const FieldTag& f) {
  if (f.tag.empty()) return std::string(f.field);
  // Without a comma, find returns npos and substr keeps the whole tag; " ip , x" gives "ip".
  std::string_view name = Trim(f.tag.substr(0, f.tag.find(',')));
  if (name == "-") return std::nullopt;
  return std::string(name);
}

std::vector<std::string> RawFieldNames(std::span<const FieldTag> fields) {
  std::vector<std::string> out;
  for (const FieldTag& f : fields) {
    if (auto name = DeclaredColumn(f)) out.push_back("`" + *name + "`");
  }
  return out;
}

std::vector<std::string> Remove(const std::vector<std::string>& names,
                                std::span<const std::string_view> drop) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (std::find(drop.begin(), drop.end(), n) == drop.end()) out.push_back(n);
  }
  return out;
}

std::string JoinColumns(const std::vector<std::string>& names) { return Join(names, ","); }

std::string JoinPlaceholders(const std::vector<std::string>& names) {
  // Join puts the mark between names, so the last one needs its own: a and b give "a=?,b=?".
  return Join(names, "=?,") + "=?";
}

ColumnLists MakeColumnLists(std::span<const FieldTag> fields,
                            std::span<const std::string_view> insert_drop,
                            std::span<const std::string_view> update_drop) {
  ColumnLists l;
  l.field_names = RawFieldNames(fields);
  l.rows = JoinColumns(l.field_names);
  l.rows_expect_auto_set = JoinColumns(Remove(l.field_names, insert_drop));
  l.rows_with_placeholder = JoinPlaceholders(Remove(l.field_names, update_drop));
  return l;
}

}  // namespace model::builder
