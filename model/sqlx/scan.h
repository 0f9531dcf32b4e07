// Row mapping: result columns are matched by name to a record's declared
// columns; result columns the record does not declare are read and dropped,
// fields whose column is missing keep their empty value. NULL makes a nullable
// field absent and fails a text field.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/err/error.h"
#include "model/sqlx/errors.h"
#include "model/sqlx/types.h"

namespace sqlx {

// One field of record T with the column name it declares.
template <typename T>
struct Column {
  std::string name;
  std::variant<std::string T::*, NullString T::*> field;
};

namespace internal {

// For each result column, the index of the record column it fills, or -1.
template <typename T>
std::vector<int> MatchColumns(const Rows& rows, std::span<const Column<T>> cols) {
  const std::vector<std::string>& names = rows.Columns();
  std::vector<int> match(names.size(), -1);
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = 0; j < cols.size(); ++j) {
      if (cols[j].name == names[i]) {
        match[i] = static_cast<int>(j);
        break;
      }
    }
  }
  return match;
}

template <typename T>
common::Error Fill(const Rows& rows, std::span<const Column<T>> cols, const std::vector<int>& match,
                   T* out) {
  for (size_t i = 0; i < match.size(); ++i) {
    if (match[i] < 0) continue;
    std::optional<std::string_view> v = rows.Value(i);
    const auto& field = cols[static_cast<size_t>(match[i])].field;
    if (auto text = std::get_if<std::string T::*>(&field)) {
      if (!v) return ScanNullError(i, rows.Columns()[i]);
      (out->**text).assign(v->data(), v->size());
    } else {
      NullString& ns = out->*std::get<NullString T::*>(field);
      ns.Valid = v.has_value();
      if (v) {
        ns.String.assign(v->data(), v->size());
      } else {
        ns.String.clear();
      }
    }
  }
  return {};
}

}  // namespace internal

// Reads the first row into `out`; ErrNoRows() when there is none.
template <typename T>
common::Error ScanOne(Rows& rows, std::span<const Column<T>> cols, T* out) {
  if (rows.Columns().size() < cols.size()) return ErrNotMatchDestination();
  if (!rows.Next()) return rows.Err() ? rows.Err() : ErrNoRows();
  return internal::Fill(rows, cols, internal::MatchColumns(rows, cols), out);
}

// Reads every row, in result order, handing each record to `check` before it
// is kept: an error from `check` stops the reading there. Any failure leaves
// `out` empty.
template <typename T, typename Check>
common::Error ScanAll(Rows& rows, std::span<const Column<T>> cols, std::vector<T>* out,
                      Check&& check) {
  out->clear();
  if (rows.Columns().size() < cols.size()) return ErrNotMatchDestination();
  std::vector<int> match = internal::MatchColumns(rows, cols);
  while (rows.Next()) {
    T record{};
    common::Error err = internal::Fill(rows, cols, match, &record);
    if (!err) err = check(record);
    if (err) {
      out->clear();
      return err;
    }
    out->push_back(std::move(record));
  }
  if (common::Error err = rows.Err()) {
    out->clear();
    return err;
  }
  return {};
}

template <typename T>
common::Error ScanAll(Rows& rows, std::span<const Column<T>> cols, std::vector<T>* out) {
  return ScanAll(rows, cols, out, [](const T&) { return common::Error(); });
}

}  // namespace sqlx
